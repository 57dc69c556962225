#pragma once
// The technician's colour probes of the picture this computer sends: one point measured in sRGB and in
// Display P3 ("color-measure"), and the wish for wide-colour video ("video-colors").

#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "host/dispatch/control_dispatcher.h"

namespace kn {

struct PixelBuffer;

struct PointColor {
    std::array<int, 3> srgb{}, p3{};
};

// The colour of the picture at the fraction (x, y) of its width and height; none for an empty picture
// or a point that is not a finite fraction.
std::optional<PointColor> measurePoint(const PixelBuffer& picture, double x, double y);

class ColorProbes {
public:
    struct Parts {
        // The last picture the session sees (none yet: none); the completion may run on any queue.
        std::function<void(const ControlledSession&, std::function<void(std::shared_ptr<const PixelBuffer>)>)> lastPicture;
        // Whether the capture delivers Display P3 frames now, and bringing its colours in line with the
        // sessions that want wide colour.
        std::function<bool()> wideFrames;
        std::function<void()> applyWideColor;
    };

    explicit ColorProbes(Parts parts) : parts_(std::move(parts)) {}
    void install(ControlDispatcher& dispatcher);

private:
    Parts parts_;
};

}  // namespace kn
