#pragma once
// While a connected session window is in front, the technician's system shortcuts (Alt-Tab, Super-Tab
// and whatever else the window manager binds) are meant for the remote computer. On X11 the window
// takes the keyboard with a grab for that time, so the window manager's own bindings never see them;
// the local shortcut key (a Super key chosen in the settings) lets go of it while it is held. This is
// the rule of when the grab is wanted; the view makes and drops the grab.

#include <cstdint>

#include "viewer/screen/remote_screen_keyboard.h"

namespace kn {

// "localShortcutKey" held, from the device bits of the flags (right Super 0x10, left Super 0x08).
bool localKeyHeld(LocalShortcutKey key, std::uint64_t flags);

struct ShortcutTapState {
    bool connected = false;
    bool transmitShortcuts = true;  // the setting "transmitShortcuts"
    bool windowActive = false;
    bool localKeyHeld = false;
};
// Whether shortcuts go to the remote computer now (and the keyboard grab is wanted).
bool shortcutsGoRemote(const ShortcutTapState& state);

// Follows the grab: the view reports what it wants and whether the grab was made; each refusal is
// logged once until a grab succeeds again.
class ShortcutTap {
public:
    enum class Change { none, grab, release };
    // What to do for the state now.
    Change wanted(const ShortcutTapState& state) const;
    // The grab was made (true) or refused (false), or let go.
    void grabbed(bool made);
    void released() { holding_ = false; }
    bool holding() const { return holding_; }

private:
    bool holding_ = false;
    bool refusalLogged_ = false;
};

}  // namespace kn
