#include "app/settings/session_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "platform/clipboard/clipboard.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/text/localized.h"

namespace kn {

namespace {

constexpr std::uint16_t kFunctionKeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                          103, 111, 105, 107, 113, 106, 64, 79, 80, 90};

struct KeyName {
    std::uint16_t code;
    const char* name;
};
constexpr KeyName kNamedKeys[] = {{49, "Space"}, {36, "↩"}, {48, "⇥"},  {51, "⌫"},  {117, "⌦"},
                                  {53, "⎋"},     {123, "←"}, {124, "→"}, {126, "↑"}, {125, "↓"},
                                  {115, "↖"},    {119, "↘"}, {116, "⇞"}, {121, "⇟"}};

bool isBlank(char c) { return c == ' '; }

template <class T>
std::optional<T> wholeNumber(std::string_view text) {
    T value{};
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Strips white space, newlines and control characters (ASCII and the C1 range) at both ends.
std::string trimControls(std::string_view text) {
    auto strip = [](unsigned char c) { return c <= 0x20 || c == 0x7F; };
    std::size_t b = 0, e = text.size();
    while (b < e && strip(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && strip(static_cast<unsigned char>(text[e - 1]))) --e;
    return std::string(text.substr(b, e - b));
}

// ASCII letters upper-cased; other characters as they are.
std::string upper(std::string text) {
    for (auto& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

double wallSeconds() {
    return std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count();
}

// A stored dictionary, or an empty one when it is absent or of another kind.
Json storedDictionary(const UserDefaults& defaults, const char* key) {
    auto value = defaults.dictionary(key);
    return value ? std::move(*value) : Json::object();
}

// An array of numbers as Doubles; none when it is no array or holds anything else.
std::optional<std::vector<double>> numbers(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<double> out;
    for (const auto& item : value) {
        if (!item.is_number()) return std::nullopt;
        out.push_back(item.get<double>());
    }
    return out;
}

// A Double as a whole number, none when it is not finite or out of range (fraction dropped).
std::optional<std::int64_t> whole(double value) {
    if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::string LocalShortcut::text() const {
    return std::to_string(keyCode) + " " + std::to_string(modifiers) + " " + key;
}

std::optional<LocalShortcut> LocalShortcut::fromText(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    while (pieces.size() < 2) {
        while (i < text.size() && isBlank(text[i])) ++i;
        if (i >= text.size()) break;
        std::size_t start = i;
        while (i < text.size() && !isBlank(text[i])) ++i;
        pieces.push_back(text.substr(start, i - start));
    }
    while (i < text.size() && isBlank(text[i])) ++i;
    if (pieces.size() != 2 || i >= text.size()) return std::nullopt;
    std::string_view label = text.substr(i);
    auto code = wholeNumber<std::uint16_t>(pieces[0]);
    auto flags = wholeNumber<std::uint64_t>(pieces[1]);
    if (!code || !flags || label.empty()) return std::nullopt;
    return LocalShortcut{*code, static_cast<std::uint32_t>(*flags & kMask), std::string(label)};
}

std::optional<std::string> LocalShortcut::keyName(std::uint16_t keyCode) {
    for (const auto& k : kNamedKeys)
        if (k.code == keyCode) return std::string(k.name);
    for (std::size_t n = 0; n < std::size(kFunctionKeys); ++n)
        if (kFunctionKeys[n] == keyCode) return "F" + std::to_string(n + 1);
    return std::nullopt;
}

bool LocalShortcut::isFunctionKey(std::uint16_t keyCode) {
    return std::find(std::begin(kFunctionKeys), std::end(kFunctionKeys), keyCode) != std::end(kFunctionKeys);
}

std::optional<LocalShortcut> LocalShortcut::fromEvent(const KeyEvent& event) {
    bool hasModifier = (event.modifiers & (kControl | kOption | kCommand)) != 0;
    std::uint32_t flags = event.modifiers & kMask;
    if (auto name = keyName(event.keyCode)) {
        if (!hasModifier && !isFunctionKey(event.keyCode)) return std::nullopt;
        return LocalShortcut{event.keyCode, flags, *name};
    }
    std::string key = upper(trimControls(event.characters));
    if (key.empty() || !hasModifier) return std::nullopt;
    return LocalShortcut{event.keyCode, flags, key};
}

std::string LocalShortcut::label() const { return shortcutLabel(modifiers, key); }

std::string shortcutLabel(std::uint32_t modifiers, std::string_view key) {
    std::string out;
    if (modifiers & LocalShortcut::kControl) out += "⌃";
    if (modifiers & LocalShortcut::kOption) out += "⌥";
    if (modifiers & LocalShortcut::kShift) out += "⇧";
    if (modifiers & LocalShortcut::kCommand) out += "⌘";
    return out + std::string(key);
}

namespace SessionSettings {

const Json& registeredDefaults() {
    static const Json defaults = [] {
        Json d = Json::object();
        d[Key::preventDisplaySleep] = true;
        d[Key::transmitShortcuts] = true;
        d[Key::localShortcutKey] = "right";
        d[Key::followKeyboardFocus] = true;
        d[Key::followRemotePointer] = true;
        d[Key::showIDInsteadOfAlias] = false;
        d[Key::transmitResolution] = 2.0;
        d[Key::sessionPicture] = "auto";
        d[Key::sessionPriority] = 2;
        d[Key::microphoneMode] = "toggle";
        d[Key::pushToTalkKey] = "fn";
        d[Key::showNotifications] = true;
        d[Key::transmitAudio] = false;
        d[Key::audioQuality] = "medium";
        d[Key::recordSessionsAutomatically] = false;
        d[Key::recordingKeepDays] = 0;
        d[Key::smartUpscaling] = true;
        d[Key::clearClipboardAtEnd] = true;
        d[Key::endIdleSessionsAfterMinutes] = 0;
        d[Key::lockOnSessionEnd] = "locked";
        d[Key::fullScreenBars] = "pointer";
        d[Key::trackpadSwipes] = "fullScreen";
        d[Key::tileStoreMB] = 512;
        d[Key::customerVoiceGain] = 1.0;
        d[Key::voiceQuality] = 192;
        d[Key::customerEchoCancel] = true;
        d[Key::ownEchoCancel] = true;
        d[Key::twoWayTalk] = true;
        d[Key::terminalKeepSeconds] = 300;
        d[Key::terminalPredictiveEcho] = true;
        return d;
    }();
    return defaults;
}

void registerDefaults(UserDefaults& defaults) {
    if (!defaults.object(Key::sessionToolbarStyle) && defaults.boolean("sessionToolbarLabels"))
        (void)defaults.set(Key::sessionToolbarStyle, "both");
    if (!defaults.object(Key::transmitResolution)) {
        auto retina = defaults.object("transmitRetina");
        if (retina && retina->is_boolean() && !retina->get<bool>()) (void)defaults.set(Key::transmitResolution, 1.0);
    }
    defaults.registerDefaults(registeredDefaults());
}

const char* rawValue(Picture picture) {
    switch (picture) {
    case Picture::automatic: return "auto";
    case Picture::video: return "video";
    case Picture::zovuzIrev: return "zovuzIrev";
    case Picture::editing: return "editing";
    }
    return "auto";
}

std::string label(Picture picture) {
    switch (picture) {
    case Picture::automatic: return text::localized("Automatic");
    case Picture::video: return text::localized("Video");
    case Picture::zovuzIrev: return text::localized("Crisp");
    case Picture::editing: return text::localized("Video Editing");
    }
    return {};
}

std::optional<Picture> pictureFrom(std::string_view raw) {
    for (Picture p : allPictures)
        if (raw == rawValue(p)) return p;
    return std::nullopt;
}

const char* rawValue(ToolbarStyle style) {
    switch (style) {
    case ToolbarStyle::both: return "both";
    case ToolbarStyle::icons: return "icons";
    case ToolbarStyle::text: return "text";
    }
    return "icons";
}

std::string label(ToolbarStyle style) {
    switch (style) {
    case ToolbarStyle::both: return text::localized("Icons and Text");
    case ToolbarStyle::icons: return text::localized("Icons Only");
    case ToolbarStyle::text: return text::localized("Text Only");
    }
    return {};
}

bool validResolution(double f) { return f == 2.0 || f == 1.5 || f == 1.0 || f == 0.5; }

namespace {
std::optional<double> storedResolution(const UserDefaults& defaults, const char* key) {
    if (!defaults.object(key)) return std::nullopt;
    double f = defaults.doubleValue(key);
    return validResolution(f) ? std::optional(f) : std::nullopt;
}
}  // namespace

double transmitResolution(const UserDefaults& defaults) {
    return storedResolution(defaults, Key::transmitResolution).value_or(2.0);
}

double teamRelayResolution(const UserDefaults& defaults) {
    if (auto f = storedResolution(defaults, Key::transmitResolutionTeamRelay)) return *f;
    return transmitResolution(defaults);
}

std::string resolutionLabel(double factor) {
    if (factor == 2.0) return text::localized("Retina");
    if (factor == 1.5) return "1.5×";
    if (factor == 1.0) return text::localized("Standard");
    return text::localized("Low");
}

std::string priorityName(const UserDefaults& defaults) {
    auto p = defaults.integer(Key::sessionPriority);
    return p < 1 ? "quality" : p <= 3 ? "balanced" : "speed";
}

std::string audioQuality(const UserDefaults& defaults) {
    static const char* const steps[] = {"k8",  "k16",  "k24",  "low",  "k48",  "medium",
                                        "k96", "high", "k160", "k192", "highest", "k320"};
    auto raw = defaults.string(Key::audioQuality).value_or("");
    for (const char* s : steps)
        if (raw == s) return raw;
    return "medium";
}

bool pushToTalk(const UserDefaults& defaults) { return defaults.string(Key::microphoneMode) == "ptt"; }

std::uint16_t pushToTalkKeyCode(const UserDefaults& defaults) {
    auto key = defaults.string(Key::pushToTalkKey).value_or("");
    return key == "rightOption" ? 61 : key == "rightControl" ? 62 : 63;
}

std::string pushToTalkKeyLabel(const UserDefaults& defaults) {
    auto key = defaults.string(Key::pushToTalkKey).value_or("");
    if (key == "rightOption") return text::localized("Right ⌥ Option");
    if (key == "rightControl") return text::localized("Right ⌃ Control");
    return text::localized("Fn / Globe");
}

bool recordAutomatically(const UserDefaults& defaults, std::optional<bool> teamRecords) {
    if (teamRecords && *teamRecords) return true;
    return defaults.boolean(Key::recordSessionsAutomatically);
}

bool clearClipboardIfUnchanged(const UserDefaults& defaults, std::optional<std::int64_t> count,
                               clipboard::Clipboard& clipboard) {
    if (!count || !defaults.boolean(Key::clearClipboardAtEnd)) return false;
    // The count grows with every new owner of the selection, so an equal count also means we still own it.
    if (clipboard.changeCount() != *count) return false;
    clipboard.clear();
    log::line("Kestrelon: clipboard from the session cleared");
    return true;
}

ToolbarStyle toolbarStyle(const UserDefaults& defaults) {
    auto raw = defaults.string(Key::sessionToolbarStyle).value_or("");
    for (ToolbarStyle s : allToolbarStyles)
        if (raw == rawValue(s)) return s;
    return ToolbarStyle::icons;
}

void setToolbarStyle(UserDefaults& defaults, ToolbarStyle style) {
    (void)defaults.set(Key::sessionToolbarStyle, rawValue(style));
}

bool fullScreenBarsByShortcut(const UserDefaults& defaults) {
    return defaults.string(Key::fullScreenBars) == "shortcut";
}

LocalShortcut defaultFullScreenBarsShortcut() {
    return {46, LocalShortcut::kControl | LocalShortcut::kCommand, "M"};
}
LocalShortcut defaultQuickNoteShortcut() { return {45, LocalShortcut::kControl | LocalShortcut::kCommand, "N"}; }

namespace {
LocalShortcut storedShortcut(const UserDefaults& defaults, const char* key, LocalShortcut fallback) {
    auto value = defaults.object(key);
    if (!value || !value->is_string()) return fallback;
    return LocalShortcut::fromText(value->get<std::string>()).value_or(std::move(fallback));
}
}  // namespace

LocalShortcut fullScreenBarsShortcut(const UserDefaults& defaults) {
    return storedShortcut(defaults, Key::fullScreenBarsShortcut, defaultFullScreenBarsShortcut());
}
LocalShortcut quickNoteShortcut(const UserDefaults& defaults) {
    return storedShortcut(defaults, Key::quickNoteShortcut, defaultQuickNoteShortcut());
}

Picture picture(const UserDefaults& defaults, const std::string& computerID) {
    if (!computerID.empty()) {
        auto dict = storedDictionary(defaults, Key::picturePerComputer);
        auto it = dict.find(computerID);
        if (it != dict.end() && it->is_string())
            if (auto p = pictureFrom(it->get<std::string>())) return *p;
    }
    auto general = defaults.object(Key::sessionPicture);
    if (general && general->is_string())
        if (auto p = pictureFrom(general->get<std::string>())) return *p;
    return Picture::automatic;
}

void setPicture(UserDefaults& defaults, Picture picture, const std::string& computerID) {
    if (computerID.empty()) return;
    auto dict = storedDictionary(defaults, Key::picturePerComputer);
    dict[computerID] = rawValue(picture);
    (void)defaults.set(Key::picturePerComputer, std::move(dict));
}

bool slowLink(const UserDefaults& defaults, const std::string& computerID) {
    if (computerID.empty()) return false;
    auto dict = storedDictionary(defaults, Key::slowLinkPerComputer);
    auto it = dict.find(computerID);
    return it != dict.end() && it->is_boolean() && it->get<bool>();
}

void setSlowLink(UserDefaults& defaults, bool slow, const std::string& computerID) {
    if (computerID.empty() || slowLink(defaults, computerID) == slow) return;
    auto dict = storedDictionary(defaults, Key::slowLinkPerComputer);
    if (slow)
        dict[computerID] = true;
    else
        dict.erase(computerID);
    (void)defaults.set(Key::slowLinkPerComputer, std::move(dict));
}

std::optional<std::int64_t> linkRate(const UserDefaults& defaults, const std::string& computerID) {
    if (computerID.empty()) return std::nullopt;
    auto dict = storedDictionary(defaults, Key::linkRatePerComputer);
    auto it = dict.find(computerID);
    if (it == dict.end()) return std::nullopt;
    auto entry = numbers(*it);
    if (!entry || entry->size() != 2 || !(wallSeconds() - (*entry)[1] < 2'592'000)) return std::nullopt;
    return whole((*entry)[0]);
}

void setLinkRate(UserDefaults& defaults, double rate, const std::string& computerID) {
    if (computerID.empty()) return;
    auto dict = storedDictionary(defaults, Key::linkRatePerComputer);
    dict[computerID] = Json::array({rate, wallSeconds()});
    (void)defaults.set(Key::linkRatePerComputer, std::move(dict));
}

std::optional<std::pair<std::int64_t, std::int64_t>> farRelayResult(const UserDefaults& defaults,
                                                                    const std::string& computerID) {
    if (computerID.empty()) return std::nullopt;
    auto dict = storedDictionary(defaults, Key::farRelayPerComputer);
    auto it = dict.find(computerID);
    if (it == dict.end()) return std::nullopt;
    auto entry = numbers(*it);
    if (!entry || entry->size() != 3 || !(wallSeconds() - (*entry)[0] < 604'800)) return std::nullopt;
    auto first = whole((*entry)[1]), second = whole((*entry)[2]);
    if (!first || !second) return std::nullopt;
    return std::pair(*first, *second);
}

void setFarRelayResult(UserDefaults& defaults, std::int64_t first, std::int64_t second, bool clear,
                       const std::string& computerID) {
    if (computerID.empty()) return;
    double now = wallSeconds();
    auto dict = storedDictionary(defaults, Key::farRelayPerComputer);
    for (auto it = dict.begin(); it != dict.end();) {
        auto entry = numbers(*it);
        bool stale = !entry || entry->empty() || !(now - (*entry)[0] < 604'800);
        it = stale ? dict.erase(it) : std::next(it);
    }
    bool present = dict.contains(computerID);
    if (clear) {
        if (!present) return;
        dict.erase(computerID);
    } else {
        dict[computerID] = Json::array({now, static_cast<double>(first), static_cast<double>(second)});
    }
    (void)defaults.set(Key::farRelayPerComputer, std::move(dict));
}

std::optional<Json> monitor(const UserDefaults& defaults, const std::string& computerID) {
    if (computerID.empty()) return std::nullopt;
    auto dict = storedDictionary(defaults, Key::monitorPerComputer);
    auto it = dict.find(computerID);
    if (it == dict.end() || !it->is_object()) return std::nullopt;
    return *it;
}

void setMonitor(UserDefaults& defaults, Json record, const std::string& computerID) {
    if (computerID.empty() || !record.is_object()) return;
    auto dict = storedDictionary(defaults, Key::monitorPerComputer);
    record["at"] = wallSeconds();
    dict[computerID] = std::move(record);
    constexpr std::size_t kMost = 500;
    if (dict.size() > kMost) {
        auto at = [](const Json& entry) {
            auto it = entry.is_object() ? entry.find("at") : entry.end();
            return it != entry.end() && it->is_number() ? it->get<double>() : 0.0;
        };
        std::vector<std::pair<double, std::string>> order;
        for (auto it = dict.begin(); it != dict.end(); ++it) order.emplace_back(at(*it), it.key());
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::size_t excess = dict.size() - kMost;
        for (std::size_t i = 0; i < excess; ++i) dict.erase(order[i].second);
    }
    (void)defaults.set(Key::monitorPerComputer, std::move(dict));
}

void markTeamRelaysSeen(UserDefaults& defaults) {
    if (!defaults.boolean(Key::teamRelaysSeen)) (void)defaults.set(Key::teamRelaysSeen, true);
}

std::string voiceQualityLabel(std::int64_t kbps) {
    const char* pattern = kbps == 8     ? "%lld kbit/s – telephone"
                          : kbps == 32  ? "%lld kbit/s – speech"
                          : kbps == 192 ? "%lld kbit/s – recommended"
                          : kbps == 256 ? "%lld kbit/s – best"
                                        : nullptr;
    auto number = std::to_string(kbps);
    if (!pattern) return number + " kbit/s";
    return text::localizedFormat(pattern, {number});
}

}  // namespace SessionSettings
}  // namespace kn
