#include "picture/capture/combined_layout.h"

#include <algorithm>

namespace kn {

CombinedLayout combinedLayout(const std::vector<LayoutDisplay>& displays, double wantedWidth, double wantedHeight,
                              PixelSize encoderLimit, double pixelScale) {
    CombinedLayout layout;
    display::Rect all = display::Rect::nullRect();
    double density = 0;
    for (const auto& d : displays) {
        all = all.unite(d.bounds);
        density = std::max(density, d.pixelWidth / std::max(d.bounds.width, 1.0));
    }
    if (displays.empty()) density = 1;
    if (all.null || all.width <= 0 || all.height <= 0) return layout;
    double densityCap = std::min(density, pixelScale);
    double s = std::min({std::min(encoderLimit.width, wantedWidth) / all.width,
                         std::min(encoderLimit.height, wantedHeight) / all.height, densityCap});
    double unlimited = std::min({wantedWidth / all.width, wantedHeight / all.height, densityCap});
    layout.scale = s;
    layout.encoderLimited = unlimited - 0.001 > s;
    layout.width = truncEven(all.width * s);
    layout.height = truncEven(all.height * s);
    long covered = 0;
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const auto& r = displays[i].bounds;
        int x = truncEven((r.minX() - all.minX()) * s);
        int y = truncEven((r.minY() - all.minY()) * s);
        int w = std::min(layout.width - x, truncEven(r.width * s));
        int h = std::min(layout.height - y, truncEven(r.height * s));
        if (w <= 16 || h <= 16) continue;
        layout.parts.push_back({i, capture::Rect{x, y, w, h}});
        covered += long(w) * h;
    }
    layout.canvasGaps = covered < long(layout.width) * layout.height - 1;
    return layout;
}

}  // namespace kn
