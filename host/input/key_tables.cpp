#include "host/input/key_tables.h"

#include <utility>

namespace kn {

Modifiers Modifiers::from(const Json& value) {
    Modifiers m;
    if (!value.is_object()) return m;
    auto flag = [&](const char* key) {
        auto it = value.find(key);
        return it != value.end() && it->is_boolean() && it->get<bool>();
    };
    m.shift = flag("shift");
    m.control = flag("control");
    m.alt = flag("alt");
    m.meta = flag("meta");
    return m;
}

Json Modifiers::json() const {
    return Json{{"shift", shift}, {"control", control}, {"alt", alt}, {"meta", meta}};
}

std::uint64_t modsFlags(const Modifiers& mods) {
    std::uint64_t flags = 0;
    if (mods.shift) flags |= 0x20002;
    if (mods.control) flags |= 0x40001;
    if (mods.alt) flags |= 0x80020;
    if (mods.meta) flags |= 0x100008;
    return flags;
}

std::uint64_t flagOfKeyName(const std::string& name) {
    bool right = name.size() >= 5 && name.compare(name.size() - 5, 5, "Right") == 0;
    if (name.starts_with("Shift")) return right ? 0x20004 : 0x20002;
    if (name.starts_with("Control")) return right ? 0x42000 : 0x40001;
    if (name.starts_with("Alt")) return right ? 0x80040 : 0x80020;
    return right ? 0x100010 : 0x100008;
}

const std::set<std::string>& modifierKeyNames() {
    static const std::set<std::string> names{"ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft",
                                             "AltRight",  "MetaLeft",   "MetaRight",   "OSLeft",      "OSRight"};
    return names;
}

const std::map<std::string, std::uint16_t>& webKeyCodes() {
    static const std::map<std::string, std::uint16_t> codes{
        {"KeyA", 0},        {"KeyB", 11},         {"KeyC", 8},          {"KeyD", 2},           {"KeyE", 14},
        {"KeyF", 3},        {"KeyG", 5},          {"KeyH", 4},          {"KeyI", 34},          {"KeyJ", 38},
        {"KeyK", 40},       {"KeyL", 37},         {"KeyM", 46},         {"KeyN", 45},          {"KeyO", 31},
        {"KeyP", 35},       {"KeyQ", 12},         {"KeyR", 15},         {"KeyS", 1},           {"KeyT", 17},
        {"KeyU", 32},       {"KeyV", 9},          {"KeyW", 13},         {"KeyX", 7},           {"KeyY", 16},
        {"KeyZ", 6},        {"Digit0", 29},       {"Digit1", 18},       {"Digit2", 19},        {"Digit3", 20},
        {"Digit4", 21},     {"Digit5", 23},       {"Digit6", 22},       {"Digit7", 26},        {"Digit8", 28},
        {"Digit9", 25},     {"Minus", 27},        {"Equal", 24},        {"BracketLeft", 33},   {"BracketRight", 30},
        {"Backslash", 42},  {"Semicolon", 41},    {"Quote", 39},        {"Comma", 43},         {"Period", 47},
        {"Slash", 44},      {"Backquote", 50},    {"IntlBackslash", 10}, {"Enter", 36},        {"Tab", 48},
        {"Space", 49},      {"Backspace", 51},    {"Delete", 117},      {"Escape", 53},        {"Insert", 114},
        {"Home", 115},      {"End", 119},         {"PageUp", 116},      {"PageDown", 121},     {"ArrowLeft", 123},
        {"ArrowRight", 124}, {"ArrowUp", 126},    {"ArrowDown", 125},   {"ContextMenu", 110},  {"AudioVolumeUp", 72},
        {"AudioVolumeDown", 73}, {"AudioVolumeMute", 74}, {"Numpad0", 82}, {"Numpad1", 83},    {"Numpad2", 84},
        {"Numpad3", 85},    {"Numpad4", 86},      {"Numpad5", 87},      {"Numpad6", 88},       {"Numpad7", 89},
        {"Numpad8", 91},    {"Numpad9", 92},      {"NumpadDecimal", 65}, {"NumpadMultiply", 67}, {"NumpadAdd", 69},
        {"NumpadSubtract", 78}, {"NumpadDivide", 75}, {"NumpadEnter", 76}, {"NumpadEqual", 81}, {"NumLock", 71},
        {"F1", 122},        {"F2", 120},          {"F3", 99},           {"F4", 118},           {"F5", 96},
        {"F6", 97},         {"F7", 98},           {"F8", 100},          {"F9", 101},           {"F10", 109},
        {"F11", 103},       {"F12", 111},         {"F13", 105},         {"F14", 107},          {"F15", 113},
        {"F16", 106},       {"F17", 64},          {"F18", 79},          {"F19", 80},           {"F20", 90},
        {"CapsLock", 57},   {"ShiftLeft", 56},    {"ShiftRight", 60},   {"ControlLeft", 59},   {"ControlRight", 62},
        {"AltLeft", 58},    {"AltRight", 61},     {"MetaLeft", 55},     {"MetaRight", 54},     {"OSLeft", 55},
        {"OSRight", 54},
    };
    return codes;
}

const std::map<std::uint16_t, std::string>& webKeyNames() {
    static const std::map<std::uint16_t, std::string> names = [] {
        std::map<std::uint16_t, std::string> out;
        for (const auto& [name, code] : webKeyCodes())
            if (!name.starts_with("OS")) out[code] = name;
        return out;
    }();
    return names;
}

}  // namespace kn
