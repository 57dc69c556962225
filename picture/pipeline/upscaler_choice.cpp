#include "picture/pipeline/upscaler_choice.h"

#include <algorithm>
#include <cmath>

namespace kn {

UpscalerChoice chooseUpscaling(int w, int h, int W, int H, bool fill, bool smartUpscaling, bool lanczos) {
    UpscalerChoice choice;
    if (w < 2 || h < 2 || W < 2 || H < 2) return choice;
    if (fill) {
        choice.drawnWidth = W;
        choice.drawnHeight = H;
    } else {
        double s = std::min(static_cast<double>(W) / w, static_cast<double>(H) / h);
        choice.drawnWidth = static_cast<int>(std::round(w * s));
        choice.drawnHeight = static_cast<int>(std::round(h * s));
    }
    choice.sx = static_cast<double>(choice.drawnWidth) / w;
    choice.sy = static_cast<double>(choice.drawnHeight) / h;
    bool up = smartUpscaling && std::min(choice.sx, choice.sy) >= 1.0 && std::max(choice.sx, choice.sy) >= 1.2;
    if (std::max(choice.sx, choice.sy) <= 0.95) {
        choice.kind = lanczos ? UpscalerChoice::Kind::shrink : UpscalerChoice::Kind::inactive;
    } else if (up) {
        choice.kind = UpscalerChoice::Kind::enlarge;
    }
    return choice;
}

}  // namespace kn
