#pragma once
// The scale at which the codec captures a display: the display's density, or a power-of-two fraction of
// it when the technician's view is small, the link slow or the encoder busy. Every capture of the codec
// (the host's own and the one started ahead) uses this one rule.

#include <optional>
#include <utility>

#include "platform/display/display.h"

namespace kn {

// What the rule reads of a display: its bounds in points and the pixel width of its mode.
struct DisplayGeometry {
    double boundsWidth = 0;
    double boundsHeight = 0;
    double pixelWidth = 0;
};

// maxSize: the picture need not exceed it (absent: unlimited); halfDensity: at most half the density
// on dense displays; top: the largest scale wanted.
double codecCaptureScale(const DisplayGeometry& display, std::optional<std::pair<double, double>> maxSize,
                         bool halfDensity, double top);

// The geometry of an active display (X screens have density 1); none when it is not active.
std::optional<DisplayGeometry> displayGeometry(display::DisplayID id);

}  // namespace kn
