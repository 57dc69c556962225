#pragma once
// Where the pointer is and what the cursor looks like, for viewers that draw the cursor themselves:
// "cpos" when a display's fractions changed, "cursor" (PNG) when the shape changed. Polls 60 times a
// second on the main queue; the shape is looked at every third tick.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/error.h"
#include "platform/capture/source.h"
#include "platform/dispatch/dispatch.h"
#include "platform/display/display.h"

namespace kn {

class CursorTracker : public std::enable_shared_from_this<CursorTracker> {
public:
    using SourceOpener = std::function<Result<std::shared_ptr<capture::Source>>()>;
    // The default opener reads the pointer and the cursor from the X server of $DISPLAY.
    static std::shared_ptr<CursorTracker> make(SourceOpener opener = {});

    std::function<void(const nlohmann::json& message, display::DisplayID display)> send;
    display::DisplayID displayID = 0;
    std::set<display::DisplayID> otherDisplays;
    // In the login-window agent a screen without a cursor shows the standard arrow.
    bool loginWindowAgent = false;
    // The last pointer position the input injector posted, when it posted one.
    std::function<std::optional<display::Point>()> lastInjectedPoint;

    void start();
    void stop();
    void resetForDisplays(const std::set<display::DisplayID>& previous);
    // Forgets what was reported, so the next ticks report position and shape afresh.
    void forget();
    void tick();

    // The cursor as PNG (un-premultiplied RGBA); none when it cannot be made.
    static std::optional<std::string> cursorPNG(const capture::CursorImage& image);
    // The standard arrow (black with a white edge, hot spot at its tip).
    static capture::CursorImage standardArrow();
    // A hash of the cursor's pixels and size, combined with its hot spot.
    static std::int64_t fingerprint(const capture::CursorImage& image);

private:
    explicit CursorTracker(SourceOpener opener);
    void reportPosition(display::DisplayID display, double x, double y);
    void reportShape(const std::vector<display::DisplayID>& displays);
    capture::Source* source();

    SourceOpener opener_;
    std::shared_ptr<capture::Source> source_;
    std::optional<dispatch::RepeatingTimer> timer_;
    std::map<display::DisplayID, std::pair<double, double>> lastPosition_;
    std::optional<std::int64_t> lastFingerprint_;
    std::int64_t ticks_ = 0;
    std::optional<std::uint32_t> lastSeed_;
};

// Standard Base64 of bytes.
std::string base64(const std::string& bytes);

}  // namespace kn
