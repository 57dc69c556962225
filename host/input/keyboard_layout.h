#pragma once
// Which key, with which shift levels, types each character on the layout now in use.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/input/composer.h"
#include "platform/input/input.h"

namespace kn {

class KeyboardLayout {
public:
    struct Key {
        std::uint16_t code = 0;
        bool shift = false;
        // The layout's third level (AltGr) on this computer, where the other side's Option stood.
        bool option = false;
        bool operator==(const Key&) const = default;
    };

    // Key presses to text through this computer's layout with its dead keys, for a view that reads the
    // technician's keys; none without an X display.
    using Composer = input::Composer;
    static std::unique_ptr<Composer> makeComposer() { return input::openComposer(); }

    // Builds the table of the layout: the first key found wins (no shift level before Shift before the
    // third level, the main block before the numeric pad, lower codes first). A missing layout keeps the
    // table as it was.
    void rebuild(const input::Keymap* keymap);
    std::optional<Key> key(char32_t character) const;
    // The key that selects the third level, when the layout has one.
    std::optional<std::uint16_t> level3Key() const;

private:
    mutable std::mutex lock_;
    std::map<char32_t, Key> table_;
    std::optional<std::uint16_t> level3Key_;
};

}  // namespace kn
