#pragma once
// Where each display's picture lies in one picture of all displays: their arrangement in the global
// space, scaled by one common factor that fits the wanted size, the encoder's limit and the densities.

#include <vector>

#include "picture/capture/capture_size.h"
#include "platform/capture/source.h"
#include "platform/display/display.h"

namespace kn {

struct LayoutDisplay {
    display::DisplayID id = 0;
    display::Rect bounds;     // global points
    double pixelWidth = 0;    // of its current mode
};

struct CombinedLayout {
    double scale = 0;             // picture pixels per point
    int width = 0;
    int height = 0;
    bool encoderLimited = false;  // what noteEncoderLimited is told
    struct Part {
        std::size_t index;        // into the displays given
        capture::Rect rect;       // in the combined picture
    };
    std::vector<Part> parts;      // displays 16 pixels or less in either direction are left out
    bool canvasGaps = false;      // the parts leave some of the picture uncovered
};

CombinedLayout combinedLayout(const std::vector<LayoutDisplay>& displays, double wantedWidth, double wantedHeight,
                              PixelSize encoderLimit, double pixelScale);

}  // namespace kn
