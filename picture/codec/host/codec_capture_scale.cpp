#include "picture/codec/host/codec_capture_scale.h"

#include <algorithm>
#include <cmath>

namespace kn {

double codecCaptureScale(const DisplayGeometry& display, std::optional<std::pair<double, double>> maxSize,
                         bool halfDensity, double top) {
    double density = std::max(std::round(display.pixelWidth / std::max(display.boundsWidth, 1.0)), 1.0);
    double s = density;
    while (s * 0.5 >= 0.5 && s > top) s *= 0.5;
    if (halfDensity && density >= 2) s = std::min(density * 0.5, s);
    if (maxSize && maxSize->first > 0 && maxSize->second > 0 && display.boundsWidth > 0 && display.boundsHeight > 0) {
        double ratio = std::min(maxSize->first / display.boundsWidth, maxSize->second / display.boundsHeight);
        while (s * 0.5 >= 0.5 && s * 0.5 * 1.15 >= ratio) s *= 0.5;
    }
    return s;
}

std::optional<DisplayGeometry> displayGeometry(display::DisplayID id) {
    auto monitor = display::monitor(id);
    if (!monitor) return std::nullopt;
    return DisplayGeometry{monitor->bounds.width, monitor->bounds.height, double(monitor->pixelWidth)};
}

}  // namespace kn
