#pragma once
// The session window's bars in full screen: its menu bar and toolbar, hidden or shown by a shortcut
// ("fullScreenBars" is "shortcut") or shown while the pointer is at the top edge, and the small way-out
// panel that comes after the pointer rests at the top for 0.6 s and goes 1.2 s after it left by more
// than 140 points. Plain rules; times are the caller's seconds, y counts down from the screen's top.

#include <optional>

namespace kn {

class FullScreenBars {
public:
    static constexpr double kDwell = 0.6, kHideAfter = 1.2, kTopBand = 2, kHandleReach = 140;

    // Full screen began with the setting's mode; the bars start hidden.
    void enter(bool byShortcut);
    void leave();
    bool inFullScreen() const { return full_; }
    bool byShortcut() const { return byShortcut_; }
    bool barsShown() const { return barsShown_; }
    // Whether the window's menu bar and toolbar show now.
    bool barsVisible() const;
    // The setting changed during full screen; true when the bars must be applied again.
    bool settingChanged(bool byShortcut);
    // The panel's second button (shortcut mode): flips the bars.
    void toggleBars();

    // A pointer move at `y` points below the screen's top. Answers when to run `dwellCheck` or
    // `hideCheck`, if either was scheduled now.
    struct Schedule {
        std::optional<double> dwellAt, hideAt;
    };
    Schedule pointerMoved(double y, double now);
    // The dwell check for the time recorded when it was scheduled: true when the panel shows now.
    bool dwellCheck(double recordedAt, double y);
    // The hide check: true when the panel goes now.
    bool hideCheck(double y);
    bool handleShown() const { return handle_; }
    void handleClosed() { handle_ = false; }
    void handleOpened() { handle_ = true; }
    // The second button's title in shortcut mode; none in pointer mode.
    std::optional<const char*> toggleTitle() const;

private:
    bool full_ = false, byShortcut_ = false, barsShown_ = false;
    bool pointerAtTop_ = false;
    std::optional<double> topSince_;
    bool handle_ = false, hiding_ = false;
};

}  // namespace kn
