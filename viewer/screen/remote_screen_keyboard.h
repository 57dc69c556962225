#pragma once
// The technician's keyboard over the remote picture as input messages: typed text through this
// computer's layout (dead keys included), named keys, modifier changes with lone-modifier taps for
// remote computers that are not Macs, and the app switcher (a quick Super-Tab becomes one "app-switch").
// Key codes and flags are the input messages' own (virtual key codes; Shift 0x20000, Control 0x40000,
// Alt 0x80000, Super 0x100000 with the device bits of the left and right keys). Times are the caller's.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "host/input/key_tables.h"
#include "platform/base/json.h"

namespace kn {

namespace input {
class Composer;
}

namespace key_flags {
inline constexpr std::uint64_t capsLock = 0x10000, shift = 0x20000, control = 0x40000, alt = 0x80000,
                               command = 0x100000, numericPad = 0x200000, help = 0x400000, function = 0x800000;
inline constexpr std::uint64_t leftCommand = 0x8, rightCommand = 0x10, rightAlt = 0x40, rightControl = 0x2000;
}

// Which Super key stays on this computer ("localShortcutKey").
enum class LocalShortcutKey { none, left, right };

struct KeyEvent {
    std::uint16_t code = 0;  // virtual key code
    std::uint64_t flags = 0;
    bool repeat = false;
    std::string characters;  // UTF-8; function keys carry a character of U+F700 … U+F8FF
};

// The keys that stay on this computer while a session has the keyboard (Ctrl+Super with = / − / 0 / F).
enum class LocalKeyAction { none, toggleFullScreen, zoomIn, zoomOut, fit };
LocalKeyAction localKeyAction(const KeyEvent& event);

Modifiers modifierMap(std::uint64_t flags);
// As modifierMap, but "meta" leaves out the Super key kept for this computer.
Modifiers keyboardModifierMap(std::uint64_t flags, LocalShortcutKey localKey);

class RemoteScreenKeyboard {
public:
    static constexpr double kSwitchHold = 0.15;

    RemoteScreenKeyboard(std::function<void(Json)> sendToRemote, input::Composer* composer);

    bool remoteIsMac = false;
    bool appSwitchGranted = false;
    LocalShortcutKey localKey = LocalShortcutKey::right;

    void keyDown(const KeyEvent& event);
    void keyUp(const KeyEvent& event);
    void flagsChanged(const KeyEvent& event);
    // A Super-Tab or Super-grave key. Answers the id of a switch held back: the caller calls
    // switchHoldEnded with it 0.15 s later.
    std::optional<int> appSwitchKey(std::uint16_t code, bool down, std::uint64_t flags, bool repeat);
    void switchHoldEnded(int id);
    void flushPendingSwitch();
    // The window left the front: every key goes up, a held-back switch and a pending tap are dropped.
    void releaseHeldInput();
    void clearPendingModifier() { pendingModifier_.reset(); }

    const std::set<std::string>& pressedCodes() const { return pressed_; }
    bool holdsPressedKey(std::uint16_t code) const;

private:
    struct PendingSwitch {
        Modifiers mods;
        bool released = false;
        int id = 0;
    };
    void sendKey(const std::string& name, bool down, std::optional<Modifiers> mods, bool repeat = false);

    std::function<void(Json)> send_;
    input::Composer* composer_;
    std::set<std::string> pressed_;
    std::optional<std::string> pendingModifier_;
    std::optional<PendingSwitch> pendingSwitch_;
    int pendingSwitchCount_ = 0;
    int streamedTabs_ = 0;
};

}  // namespace kn
