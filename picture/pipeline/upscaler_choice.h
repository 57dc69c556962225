#pragma once
// When the picture upscaler draws, and how: shrinking with Lanczos when the picture is drawn at most
// 0.95 of its size, enlarging when "smartUpscaling" is on and it is drawn at least at its size on both
// axes and 1.2 times on one; otherwise the view's own renderer shows the picture.

namespace kn {

struct UpscalerChoice {
    enum class Kind { inactive, shrink, enlarge };
    Kind kind = Kind::inactive;
    int drawnWidth = 0, drawnHeight = 0;  // (dw, dh)
    double sx = 0, sy = 0;
};

// w × h the picture, W × H the drawable (pixels); lanczos: the shrinking scaler is available.
UpscalerChoice chooseUpscaling(int w, int h, int W, int H, bool fill, bool smartUpscaling, bool lanczos = true);

}  // namespace kn
