#pragma once
// The key vocabulary both sides share: key names of input messages and their virtual key codes, the
// modifier key names, and the held modifiers with their message form and event flags.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/base/json.h"

namespace kn {

struct Modifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool meta = false;
    bool operator==(const Modifiers&) const = default;

    // Each key as a boolean (false when missing or not one); all false when the value is not an object.
    static Modifiers from(const Json& value);
    Json json() const;
};

// Event flags of the held modifiers: each its modifier flag and the device bit of the left-hand key.
std::uint64_t modsFlags(const Modifiers& mods);
// Flags of one modifier key name ("ShiftRight" -> 0x20004; meta, OS and any other name -> command).
std::uint64_t flagOfKeyName(const std::string& name);

const std::set<std::string>& modifierKeyNames();
// Key name -> virtual key code (116 names).
const std::map<std::string, std::uint16_t>& webKeyCodes();
// Virtual key code -> key name, without the "OS" names (114 codes).
const std::map<std::uint16_t, std::string>& webKeyNames();

}  // namespace kn
