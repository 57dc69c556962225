#pragma once
// Posting the technician's input as this computer's own keyboard and mouse: XTest on the X display, the
// keymap through xkbcommon. Wayland compositors accept no such events from clients, so there is no
// Wayland form: a session there can be watched but not controlled.
//
// Key codes are the virtual key codes of the input messages' key table; this layer maps each to the X
// keycode of the same physical key. Points are global coordinates (the X screen's pixels).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kn::input {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

enum class MouseKind { Move, Drag, Press, Release };

// Wheel amounts arrive in pixels; X scrolls in clicks of buttons 4 to 7. One click per this many pixels,
// the remainder carried on to the next amount.
inline constexpr std::int64_t kPixelsPerWheelClick = 40;

// Pixels to clicks with the remainder carried on, one axis.
class WheelAccumulator {
public:
    // The whole clicks in the carried amount plus pixels (positive: up or left), the rest kept.
    std::int64_t add(std::int64_t pixels);

private:
    std::int64_t carried_ = 0;
};

// The keyboard layout now in use: what a key types at a shift level.
class Keymap {
public:
    virtual ~Keymap() = default;
    // The characters the key types with Shift and/or the level-3 shift held; empty for none, for keys
    // this layout does not have and for dead keys.
    virtual std::u32string characters(std::uint16_t virtualCode, bool shift, bool level3) const = 0;
    // The virtual key code of a key that selects the third level (AltGr), when the layout has one.
    virtual std::optional<std::uint16_t> level3Key() const = 0;
};

// The posting side. Calls come from one queue at a time. Event flags are the modifier flags the caller
// keeps: X takes the modifier state from the modifier keys actually held, so they only travel for fakes.
class Device {
public:
    virtual ~Device() = default;
    virtual void key(std::uint16_t virtualCode, bool down, std::uint64_t flags) = 0;
    // button: 0 primary, 1 middle, 2 secondary. Deltas are the move's own movement at a display edge.
    virtual void mouse(MouseKind kind, int button, std::int64_t clickState, Point point,
                       std::optional<Point> deltas, std::uint64_t flags) = 0;
    // Scroll amounts in pixels with the sign of the system's wheels (positive: up, left).
    virtual void scroll(std::int64_t vertical, std::int64_t horizontal, std::uint64_t flags) = 0;
    // One press and release that types the text itself, whatever the layout holds.
    virtual void typeText(const std::u32string& text) = 0;
    // The pointer's present location.
    virtual std::optional<Point> pointer() = 0;
    // The current layout; none when it cannot be read.
    virtual std::shared_ptr<const Keymap> keymap() = 0;
    // True once after the layout changed (a notify from the server) since the last call.
    virtual bool keymapChanged() = 0;
    // Puts back keys bound for typed text that the layout lacked.
    virtual void restoreSpareKeys() = 0;
};

// The X display named (or $DISPLAY); none when it cannot be opened or lacks XTest or XKB.
std::unique_ptr<Device> openX11Device(const std::optional<std::string>& display = std::nullopt);

// The X keycode of a virtual key code (0 for none).
std::uint8_t xKeycodeOf(std::uint16_t virtualCode);
// The virtual key code of an X keycode, when the table has one.
std::optional<std::uint16_t> virtualCodeOf(std::uint8_t xKeycode);

}  // namespace kn::input
