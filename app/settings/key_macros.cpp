#include "app/settings/key_macros.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"
#include "platform/text/uuid.h"

namespace kn {

namespace {
constexpr const char* kKey = "keyMacros";
}

std::string keyDisplayName(const std::string& code) {
    static const std::pair<const char*, const char*> names[] = {
        {"Escape", "Esc"}, {"Enter", "↩"}, {"Tab", "⇥"}, {"Space", "Space"}, {"Backspace", "⌫"},
        {"Delete", "⌦"}, {"ArrowLeft", "←"}, {"ArrowRight", "→"}, {"ArrowUp", "↑"}, {"ArrowDown", "↓"}};
    for (auto& [name, shown] : names)
        if (code == name) return shown;
    if (code.starts_with("Key")) return code.substr(3);
    if (code.starts_with("Digit")) return code.substr(5);
    return code;
}

std::string KeyMacro::label() const {
    if (kind == Kind::text || code.empty()) return {};
    std::string out;
    if (control) out += "⌃";
    if (alt) out += "⌥";
    if (shift) out += "⇧";
    if (meta) out += "⌘";
    return out + keyDisplayName(code);
}

KeyMacro KeyMacro::make(Kind kind) {
    KeyMacro m;
    m.id = text::newUuidText();
    m.kind = kind;
    return m;
}

Json KeyMacro::json() const {
    return Json{{"id", id},     {"name", name},       {"kind", kind == Kind::keys ? "keys" : "text"},
                {"text", text}, {"code", code},       {"shift", shift},
                {"control", control}, {"alt", alt},   {"meta", meta}};
}

std::optional<KeyMacro> KeyMacro::fromJson(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    for (const char* key : {"id", "name", "kind", "text", "code"})
        if (!v.contains(key) || !v[key].is_string()) return std::nullopt;
    for (const char* key : {"shift", "control", "alt", "meta"})
        if (!v.contains(key) || !v[key].is_boolean()) return std::nullopt;
    KeyMacro m;
    auto kind = v["kind"].get<std::string>();
    if (kind == "keys") m.kind = Kind::keys;
    else if (kind == "text") m.kind = Kind::text;
    else return std::nullopt;
    if (!text::isUuid(v["id"].get<std::string>())) return std::nullopt;
    m.id = v["id"].get<std::string>();
    m.name = v["name"].get<std::string>();
    m.text = v["text"].get<std::string>();
    m.code = v["code"].get<std::string>();
    m.shift = v["shift"].get<bool>();
    m.control = v["control"].get<bool>();
    m.alt = v["alt"].get<bool>();
    m.meta = v["meta"].get<bool>();
    return m;
}

std::vector<KeyMacro> readKeyMacros(const std::optional<Json>& stored) {
    std::vector<KeyMacro> out;
    if (!stored || !stored->is_array()) return out;
    std::size_t skipped = 0;
    for (const auto& item : *stored) {
        if (auto m = KeyMacro::fromJson(item)) out.push_back(std::move(*m));
        else ++skipped;
    }
    // One unreadable element costs only itself, not the whole list.
    if (skipped) log::write("settings", fmt::format("{} stored key macro(s) could not be read and were left out", skipped));
    return out;
}

MacroStore::MacroStore(UserDefaults& defaults) : defaults_(defaults), macros_(readKeyMacros(defaults.object(kKey))) {}

MacroStore& MacroStore::shared() {
    static auto* store = new MacroStore(UserDefaults::standard());
    return *store;
}

void MacroStore::setMacros(std::vector<KeyMacro> macros) {
    macros_ = std::move(macros);
    Json array = Json::array();
    for (const auto& m : macros_) array.push_back(m.json());
    if (auto saved = defaults_.set(kKey, std::move(array)); !saved)
        log::write("settings", "the key macros could not be stored (" + saved.error().message + ")");
}

void MacroStore::put(const KeyMacro& macro) {
    auto list = macros_;
    auto it = std::find_if(list.begin(), list.end(), [&](auto& m) { return m.id == macro.id; });
    if (it != list.end()) *it = macro;
    else list.push_back(macro);
    setMacros(std::move(list));
}

void MacroStore::remove(const std::string& id) {
    auto list = macros_;
    std::erase_if(list, [&](auto& m) { return m.id == id; });
    setMacros(std::move(list));
}

}  // namespace kn
