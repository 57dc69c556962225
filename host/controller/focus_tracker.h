#pragma once
// Follows where the customer types, so that a technician's viewer can keep the caret in sight on a large
// screen: four times a second while some session asks, the focused element's rectangle is sent as a
// "focus" message in fractions of the display the technicians see, and only when it changed.
//
// On X11 the focused element is the window that holds the keyboard focus (no toolkit reports its caret
// to us): its frame, cut to 400 by 60 pixels at its top left, as for a control without a text range.
// Main queue only.

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class FocusTracker {
public:
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
        bool operator==(const Rect&) const = default;
    };
    struct Sources {
        // Whether this process may read the focus (empty: it may).
        std::function<bool()> trusted;
        // The caret's rectangle in global pixels, top left origin; none when nothing is focused.
        std::function<std::optional<Rect>()> caretRect;
        // What the technicians see of a display: its zoomed part, else its bounds; display 0 is the union
        // of all active displays. None (or an empty rectangle) when unknown.
        std::function<std::optional<Rect>(std::uint32_t display)> reference;
    };
    static constexpr dispatch::Duration kInterval = std::chrono::milliseconds(250);
    static constexpr double kMaxWidth = 400, kMaxHeight = 60;

    explicit FocusTracker(Sources sources = {}) : sources_(std::move(sources)) {}
    void setSources(Sources sources) { sources_ = std::move(sources); }
    FocusTracker(const FocusTracker&) = delete;
    FocusTracker& operator=(const FocusTracker&) = delete;

    std::function<void(const Json&)> send;
    std::uint32_t displayID = 0;
    std::optional<Rect> last;

    void tick();
    // The 0.25-s polling starts when none runs; stopping clears `last`, so a new start sends again.
    void start();
    void stop();
    bool running() const { return timer_.isRunning(); }

    // A focused element without a caret: its frame at its position, at most 400 by 60.
    static Rect elementFrame(Rect frame);
    // {"t":"focus","x","y","w","h"}, each rounded to four places, halves away from zero.
    static Json message(const Rect& fractions);
    // The caret on this X display (the focused window's frame) and the displays' rectangles.
    static Sources thisDisplay();

private:
    Sources sources_;
    dispatch::RepeatingTimer timer_;
};

}  // namespace kn
