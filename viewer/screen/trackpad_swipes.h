#pragma once
// Touchpad swipes over a session window as the remote computer's Spaces actions. A swipe arrives as
// XInput gesture phases (begin 1, update 2, end 4, cancel 8) with its finger count; its travel over the
// view's size is the progress, so a flick that stays under 0.05 of the view does nothing. Three fingers
// or fewer go to the remote computer (unless the local shortcut key is held); four and more stay here.

#include <functional>
#include <optional>
#include <string>

namespace kn {

// When swipes go to the remote computer: the setting "trackpadSwipes" ("always", "off", anything else:
// only in full screen).
bool swipesGoRemote(const std::string& setting, bool fullScreen);
// The setting's label in the Keys menu; none for "off".
std::optional<std::string> swipeSettingLabel(const std::string& setting);
// Whether a swipe of that many fingers stays on this computer. A swipe without a finger count is a
// Magic Mouse's when one is attached: then only the local shortcut key keeps it here.
bool swipeStaysHere(int fingers, bool localKeyHeld);
// Whether a Magic Mouse is attached: the device walk's answer, asked again once it is 15 s old.
bool magicMousePresent();
// Whether a swipe of that motion (0 not known yet, 1 horizontal, 2 vertical) is a Magic Mouse's: never a
// vertical one. (This system has no setting that switches the mouse's swipes off.)
bool isMagicMouseSwipe(int motion);
// The device walk behind magicMousePresent (tests put their own in).
std::function<bool()>& magicMouseWalk();

class SwipeTracker {
public:
    // One phase of the swipe: its motion (1 horizontal, 2 vertical, 0 not known yet) and progress. At the
    // end (4 or 8) the Spaces action's raw value ("mission-control", "app-windows", "left", "right"), or
    // none; the decision is logged with the fingers and how they were counted.
    std::optional<std::string> track(int phase, int motion, double progress, int fingers, const std::string& counts);
    // A gesture update's travel (view points since the swipe began) over the view's size, as motion and
    // progress; then `track`.
    std::optional<std::string> trackTravel(int phase, double dx, double dy, double viewWidth, double viewHeight, int fingers);

    int motion = 0;
    double progress = 0, maxProgress = 0;

private:
    double dx_ = 0, dy_ = 0;
};

}  // namespace kn
