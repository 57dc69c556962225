#pragma once
// At which pixel size a display is captured: a few nice densities (2, 1.5, 1 and 0.5 pixels per point)
// within the encoder's limit, or the full size with an exact shrink target where shrinking is allowed.

#include <optional>
#include <utility>

namespace kn {

struct PixelSize {
    double width = 0;
    double height = 0;
    bool operator==(const PixelSize&) const = default;
};

struct CaptureSizeInput {
    double pixelWidth = 0;   // of the display's current mode
    double pixelHeight = 0;
    double pointWidth = 0;   // of the display's bounds
    PixelSize encoderLimit{4096, 2304};
    double pixelScale = 2.0;
    bool noShrink = false;
    bool shrinkAllowed = false;
};

struct CaptureSizeAnswer {
    int width = 0;
    int height = 0;
    std::optional<std::pair<int, int>> shrink;  // the shrink target, when deciding found one
    bool encoderLimited = false;                // what noteEncoderLimited is told
};

// The fraction of the display's native pixels to capture.
double pickCaptureScale(double density, double pixelScale, double wanted, double cap);

// The capture size for the wanted picture; with decideShrink also the shrink target.
CaptureSizeAnswer captureSize(const CaptureSizeInput& input, bool decideShrink, double wantedWidth, double wantedHeight);

// A value truncated to an integer and then made even (downwards).
int truncEven(double value);

}  // namespace kn
