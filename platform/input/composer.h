#pragma once
// Key presses turned into text through this computer's layout, dead keys included (xkbcommon's compose
// tables of the user's locale). One per view that reads keys; not shared between threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kn::input {

class Composer {
public:
    enum class Kind { Text, Pending, Nothing };
    struct Result {
        Kind kind = Kind::Nothing;
        std::string text;  // UTF-8, for Text
        bool operator==(const Result&) const = default;
    };

    virtual ~Composer() = default;
    // A key press by virtual key code with the key event's flags (Shift 0x20000, Option 0x80000 as the
    // third level, Caps Lock 0x10000).
    virtual Result compose(std::uint16_t virtualCode, std::uint64_t flags) = 0;
    // Forgets a pending dead key.
    virtual void reset() = 0;
    // Whether a dead key waits for the next key.
    virtual bool pending() const = 0;
};

// A composer over the X display's current layout; none when the display or its layout cannot be read.
std::unique_ptr<Composer> openComposer(const std::optional<std::string>& display = std::nullopt);

}  // namespace kn::input
