#pragma once
// The technician's colour probes of the picture this computer sends: one point measured in sRGB and in
// Display P3 ("color-measure"), the wish for wide-colour video ("video-colors") and the colour test's
// facts ("color-test": the patches shown, the versions, the display's name and colour profile, how it
// is captured).

#include <array>
#include <cstdint>
#include <string>
#include <vector>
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

        // The colour test. The display the controller captures and the displays that are active (main
        // first); a display's name and ICC profile; this program's and the system's versions; how the
        // session's picture is captured.
        std::function<std::uint32_t()> displayID;
        std::function<std::vector<std::uint32_t>()> activeDisplayIDs;
        std::function<bool(const ControlledSession&)> runsPictureCodec;
        std::function<std::string(std::uint32_t display)> displayName;
        std::function<std::vector<std::uint8_t>(std::uint32_t display)> displayICC;
        std::string version, os;
        std::function<std::string(const ControlledSession&)> captureInfo;
        std::function<bool()> screenHidden;
        // Shows the patches on a display (answers them; empty: no patches can be shown here) and hides them.
        std::function<Json(std::uint32_t display)> showPatches;
        std::function<void()> hidePatches;
    };

    explicit ColorProbes(Parts parts) : parts_(std::move(parts)) {}
    void install(ControlDispatcher& dispatcher);
    void answerColorTest(bool on, ControlledSession& session);

private:
    Parts parts_;
};

}  // namespace kn
