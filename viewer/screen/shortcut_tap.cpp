#include "viewer/screen/shortcut_tap.h"

#include "platform/log/log.h"

namespace kn {

bool localKeyHeld(LocalShortcutKey key, std::uint64_t flags) {
    switch (key) {
        case LocalShortcutKey::right: return (flags & key_flags::rightCommand) != 0;
        case LocalShortcutKey::left: return (flags & key_flags::leftCommand) != 0;
        case LocalShortcutKey::none: return false;
    }
    return false;
}

bool shortcutsGoRemote(const ShortcutTapState& s) {
    return s.connected && s.transmitShortcuts && s.windowActive && !s.localKeyHeld;
}

ShortcutTap::Change ShortcutTap::wanted(const ShortcutTapState& state) const {
    const bool want = shortcutsGoRemote(state);
    if (want && !holding_) return Change::grab;
    if (!want && holding_) return Change::release;
    return Change::none;
}

void ShortcutTap::grabbed(bool made) {
    holding_ = made;
    if (made) {
        if (refusalLogged_) log::write("viewer", "system shortcuts go to the remote computer again (keyboard grab made)");
        refusalLogged_ = false;
        return;
    }
    if (refusalLogged_) return;
    refusalLogged_ = true;
    log::write("viewer", "system shortcuts stay on this computer – the keyboard grab could not be made");
}

}  // namespace kn
