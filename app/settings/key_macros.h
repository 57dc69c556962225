#pragma once
// The technician's key macros: a key combination or a text sent to the remote computer with one choice
// from the session toolbar. Kept as one JSON array under "keyMacros"; the settings pane edits the list,
// the toolbar lists and sends it.

#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"

namespace kn {

class UserDefaults;

struct KeyMacro {
    enum class Kind { keys, text };
    std::string id;  // UUID text
    std::string name;
    Kind kind = Kind::keys;
    std::string text;
    std::string code;  // the key's code name in input messages ("KeyA", "Enter", "F5"); empty until recorded
    bool shift = false, control = false, alt = false, meta = false;
    bool operator==(const KeyMacro&) const = default;

    // "⌃⌥⇧⌘" as held, then the key's display name; empty for a text or without a key.
    std::string label() const;
    // A new macro of that kind: a fresh id, everything else empty or off.
    static KeyMacro make(Kind kind);

    Json json() const;
    // None when a key is missing or has another type, or the kind is neither "keys" nor "text".
    static std::optional<KeyMacro> fromJson(const Json& value);
};

// A key's name as labels show it: "Escape" "Esc", "Enter" "↩", arrows as arrows, "KeyA" "A", "Digit1" "1",
// any other name as it is.
std::string keyDisplayName(const std::string& code);

// The stored list: every element that reads, in order; the others are skipped with one log line.
std::vector<KeyMacro> readKeyMacros(const std::optional<Json>& stored);

class MacroStore {
public:
    explicit MacroStore(UserDefaults& defaults);
    // The one list of the program, over the standard defaults; made on first use.
    static MacroStore& shared();
    const std::vector<KeyMacro>& macros() const { return macros_; }
    // Stores the whole list at once.
    void setMacros(std::vector<KeyMacro> macros);
    // The editor's result: replaces the macro with the same id in place, else appends it.
    void put(const KeyMacro& macro);
    // Removes every macro with that id.
    void remove(const std::string& id);

private:
    UserDefaults& defaults_;
    std::vector<KeyMacro> macros_;
};

}  // namespace kn
