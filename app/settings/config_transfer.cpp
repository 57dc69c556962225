#include "app/settings/config_transfer.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

#include "app/settings/managed_settings.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"
#include "platform/text/localized.h"

namespace kn::ConfigTransfer {

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the property list's own epoch.
constexpr double kPlistEpoch = 978'307'200.0;
// Nesting beyond this is no settings value; it also keeps the conversion's recursion bounded.
constexpr int kMaxDepth = 64;

constexpr const char* kExcludedKeys[] = {
    "hostID", "hostToken", "teamPolicy", "diagnosticsLastCrashCheck", "billingDefaultsUploaded",
    "billingRatesUploaded", "groupNotesUploaded", "settingsTab", "addressBookSelection", "addressBookOpenGroups",
    "addressBookFilter", "browserHistory", "indicatorTopLeft", "updateNotes", "updateFromBuild", "updateFromVersion",
    "launchedAtLogin", "sessionPicturePerComputer", "knownHostKeys", "lanLocalID", "lastStartedBuild",
    "unattendedPasswords",
    // Kept in the keychain here; a value in a file would enrol this computer in another team.
    "enrollKey"};
constexpr const char* kExcludedSuffixes[] = {"Uploaded", "LastCheck", "Seen", "Shown", "Frame", "Token", "Secret",
                                             "Password"};

struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// The text of a string node. Read by its length: a binary list may hold a text with a zero byte, which
// the library's copying reader refuses with an abort.
std::string stringValue(plist_t node) {
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

// A JSON value as a property-list node; none for null (left out).
plist_t toPlist(const Json& value) {
    switch (value.type()) {
    case Json::value_t::boolean: return plist_new_bool(value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer: return plist_new_uint(static_cast<std::uint64_t>(value.get<std::int64_t>()));
    case Json::value_t::number_unsigned: return plist_new_uint(value.get<std::uint64_t>());
    case Json::value_t::number_float: return plist_new_real(value.get<double>());
    case Json::value_t::string: return plist_new_string(value.get_ref<const std::string&>().c_str());
    case Json::value_t::array: {
        plist_t array = plist_new_array();
        for (const auto& item : value)
            if (plist_t node = toPlist(item)) plist_array_append_item(array, node);
        return array;
    }
    case Json::value_t::object: {
        plist_t dict = plist_new_dict();
        for (auto it = value.begin(); it != value.end(); ++it)
            if (plist_t node = toPlist(*it)) plist_dict_set_item(dict, it.key().c_str(), node);
        return dict;
    }
    default: return nullptr;
    }
}

// A property-list node as JSON; none for a date, data or anything else JSON cannot hold (the caller
// drops it), and for nesting deeper than kMaxDepth.
std::optional<Json> toJson(plist_t node, int depth = 0) {
    if (depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Json(b != 0);
    }
    case PLIST_UINT: {
        std::uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // The library keeps a negative integer as its two's-complement bits.
        return Json(static_cast<std::int64_t>(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        if (!std::isfinite(d)) return std::nullopt;
        return Json(d);
    }
    case PLIST_STRING: return Json(stringValue(node));
    case PLIST_ARRAY: {
        Json out = Json::array();
        std::uint32_t n = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < n; ++i)
            if (auto item = toJson(plist_array_get_item(node, i), depth + 1)) out.push_back(std::move(*item));
        return out;
    }
    case PLIST_DICT: {
        Json out = Json::object();
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!key) break;
            std::string k(key);
            free(key);
            if (auto item = toJson(value, depth + 1)) out[k] = std::move(*item);
        }
        free(it);
        return out;
    }
    default: return std::nullopt;
    }
}

bool validUTF8(const std::string& text);

std::string stringOf(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return {};
    std::string text = stringValue(node);
    text.resize(std::min(text.find('\0'), text.size()));
    return validUTF8(text) ? text : std::string();
}

// A JSON array kept in a data node; empty when it is no data or no array.
Json arrayOf(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_DATA) return Json::array();
    std::uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    Json parsed = parsePeerJson(std::string_view(bytes ? bytes : "", bytes ? length : 0));
    if (!parsed.is_array()) return Json::array();
    Json out = Json::array();
    for (auto& item : parsed)
        if (item.is_object()) out.push_back(std::move(item));
    return out;
}

// A valid UTF-8 text; the JSON library refuses other bytes when it writes.
bool validUTF8(const std::string& text) {
    // A zero byte ends the text in the property list we write, so such a text could not travel whole.
    if (text.find('\0') != std::string::npos) return false;
    try {
        (void)Json(text).dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

// Drops what a settings value cannot be: texts that are not UTF-8 (the defaults file could not keep them).
void dropInvalidText(Json& value, std::size_t& dropped) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            if (!validUTF8(it.key()) || (it->is_string() && !validUTF8(it->get_ref<const std::string&>()))) {
                it = value.erase(it);
                ++dropped;
            } else {
                dropInvalidText(*it, dropped);
                ++it;
            }
        }
    } else if (value.is_array()) {
        for (auto it = value.begin(); it != value.end();) {
            if (it->is_string() && !validUTF8(it->get_ref<const std::string&>())) {
                it = value.erase(it);
                ++dropped;
            } else {
                dropInvalidText(*it, dropped);
                ++it;
            }
        }
    }
}

double secondsSince1970(dispatch::WallTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

}  // namespace

bool travels(std::string_view key) {
    const auto& updater = updaterKeys();
    if (key == updater.automaticCheck || key == updater.automaticInstall) return true;
    for (const char* k : kExcludedKeys)
        if (key == k) return false;
    for (std::string_view prefix : {std::string_view("NS"), std::string_view(updater.prefix),
                                    std::string_view("com_apple_"), std::string_view("Apple"),
                                    std::string_view("debug"), std::string_view("WebKit")})
        if (!prefix.empty() && key.starts_with(prefix)) return false;
    for (const char* suffix : kExcludedSuffixes)
        if (key.ends_with(suffix)) return false;
    return true;
}

Json exportable(const Json& settings) {
    Json out = Json::object();
    if (!settings.is_object()) return out;
    for (auto it = settings.begin(); it != settings.end(); ++it)
        if (travels(it.key())) out[it.key()] = *it;
    return out;
}

Package Package::current(const UserDefaults& defaults, const Library& library, std::string appVersion,
                         std::string computerName) {
    Package p;
    p.exported = dispatch::wallNow();
    p.app = std::move(appVersion);
    p.computer = std::move(computerName);
    p.settings = exportable(defaults.persistentDomain());
    if (library.profiles) {
        Json list = library.profiles();
        if (list.is_array()) p.profiles = std::move(list);
    }
    if (library.scripts) {
        Json list = library.scripts();
        if (list.is_array()) p.scripts = std::move(list);
    }
    return p;
}

Result<std::string> Package::serialize() const {
    Plist root(plist_new_dict());
    plist_dict_set_item(root.get(), "format", plist_new_string(kFormat));
    plist_dict_set_item(root.get(), "version", plist_new_uint(1));
    plist_dict_set_item(root.get(), "app", plist_new_string(app.c_str()));
    plist_dict_set_item(root.get(), "computer", plist_new_string(computer.c_str()));
    double since2001 = secondsSince1970(exported) - kPlistEpoch;
    double whole = std::floor(since2001);
    plist_dict_set_item(root.get(), "exported",
                        plist_new_date(static_cast<std::int32_t>(std::clamp(whole, -2.1e9, 2.1e9)),
                                       static_cast<std::int32_t>((since2001 - whole) * 1e6)));
    plist_t dict = toPlist(settings.is_object() ? settings : Json::object());
    plist_dict_set_item(root.get(), "settings", dict);
    auto addArray = [&](const char* key, const Json& list) {
        if (!list.is_array() || list.empty()) return true;
        std::string bytes;
        try {
            bytes = list.dump();
        } catch (const Json::exception&) {
            return false;
        }
        plist_dict_set_item(root.get(), key, plist_new_data(bytes.data(), bytes.size()));
        return true;
    };
    if (!addArray("profiles", profiles) || !addArray("scripts", scripts))
        return failure("The profiles or scripts could not be written.");
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml) return failure("The settings could not be written as a property list.");
    std::string out(xml, length);
    plist_to_xml_free(xml);
    return out;
}

Result<void> Package::write(const std::filesystem::path& file) const {
    auto bytes = serialize();
    if (!bytes) return std::unexpected(bytes.error());
    return paths::writeAtomically(file, *bytes, 0644);
}

Result<Package> Package::parse(std::string_view bytes) {
    if (bytes.size() > kMaxFileSize) return failure(text::localized("The file is too large to be read."), unreadable);
    plist_t raw = nullptr;
    if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &raw);
    Plist root(raw);
    if (root && plist_is_binary(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
        // The library aborts when asked for a key that holds a zero byte, which only the binary form can
        // carry. Its XML writer copies the text without asking, and the XML reader makes keys that end at
        // the zero byte, so a binary list is read through its XML form.
        char* xml = nullptr;
        std::uint32_t length = 0;
        plist_to_xml(root.get(), &xml, &length);
        plist_t again = nullptr;
        if (xml) plist_from_xml(xml, length, &again);
        if (xml) plist_to_xml_free(xml);
        root.reset(again);
    }
    if (!root) return failure(text::localized("The file isn't in the correct format."), notPropertyList);
    if (plist_get_node_type(root.get()) != PLIST_DICT) return failure(text::localized(kNotSettings), notSettings);
    plist_t marker = plist_dict_get_item(root.get(), "format");
    if (!marker || plist_get_node_type(marker) != PLIST_STRING || stringOf(root.get(), "format") != kFormat)
        return failure(text::localized(kNotSettings), notSettings);

    Package p;
    p.app = stringOf(root.get(), "app");
    p.computer = stringOf(root.get(), "computer");
    p.exported = dispatch::wallNow();
    if (plist_t date = plist_dict_get_item(root.get(), "exported"); date && plist_get_node_type(date) == PLIST_DATE) {
        std::int32_t sec = 0, usec = 0;
        plist_get_date_val(date, &sec, &usec);
        p.exported = dispatch::WallTime(std::chrono::duration_cast<dispatch::WallTime::duration>(
            std::chrono::duration<double>(kPlistEpoch + sec + usec / 1e6)));
    }
    plist_t settings = plist_dict_get_item(root.get(), "settings");
    if (settings && plist_get_node_type(settings) == PLIST_DICT) {
        std::size_t total = plist_dict_get_size(settings);
        auto json = toJson(settings).value_or(Json::object());
        std::size_t dropped = 0;
        dropInvalidText(json, dropped);
        if (json.size() + dropped < total || dropped > 0)
            log::write("settings", "values the settings file holds as dates, data or invalid text were left out.");
        p.settings = exportable(json);
    }
    p.profiles = arrayOf(root.get(), "profiles");
    p.scripts = arrayOf(root.get(), "scripts");
    return p;
}

Result<Package> Package::read(const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec) return failure(text::localized("The file couldn't be opened."), unreadable);
    if (size > kMaxFileSize) return failure(text::localized("The file is too large to be read."), unreadable);
    std::ifstream in(file, std::ios::binary);
    if (!in) return failure(text::localized("The file couldn't be opened."), unreadable);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return parse(bytes);
}

void mergeByID(Json& list, const Json& record) {
    if (!list.is_array()) list = Json::array();
    auto id = record.is_object() ? record.find("id") : record.end();
    if (id != record.end())
        for (auto& existing : list)
            if (existing.is_object() && existing.contains("id") && existing["id"] == *id) {
                existing = record;
                return;
            }
    list.push_back(record);
}

bool apply(const Package& package, ApplyChoice choice, UserDefaults& defaults, const Library& library,
           const std::function<void()>& countImport, const std::function<void()>& applyAppearance) {
    if (countImport) countImport();
    bool changed = false;
    if (choice.settings && package.settings.is_object()) {
        for (auto it = package.settings.begin(); it != package.settings.end(); ++it) {
            // A file read from disk has passed exportable(); a package made in memory may not have.
            if (!travels(it.key()) || defaults.isForced(it.key()) || it->is_null()) continue;
            auto now = defaults.object(it.key());
            (void)defaults.set(it.key(), *it);
            if (!now || *now != *it) changed = true;
        }
    }
    if (choice.profiles && library.profiles && library.saveProfiles) {
        Json all = library.profiles();
        for (const auto& profile : package.profiles) {
            mergeByID(all, profile);
            library.saveProfiles(all, profile);
        }
    }
    if (choice.scripts && library.scripts && library.saveScripts && !package.scripts.empty()) {
        Json all = library.scripts();
        for (const auto& script : package.scripts) mergeByID(all, script);
        library.saveScripts(all);
    }
    if (choice.settings && applyAppearance) applyAppearance();
    return changed;
}

const std::vector<std::string>& managedKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (auto f : ManagedSettings::allFeatures) k.emplace_back(ManagedSettings::featureKey(f));
        for (const char* key : {"accessMode", "accessAllowlist", "accessBlocklist", "allowedTeamDomains",
                                "lockOnSessionEnd", "logIncomingSessions", "printJobsWithoutAsking", "tunnelScope",
                                "showMenuBarItem", "startHiddenAtLogin"})
            k.emplace_back(key);
        k.push_back(updaterKeys().automaticCheck);
        k.push_back(updaterKeys().automaticInstall);
        for (const char* key : {"brandID", "lanMode", "lanVisible", "shareUsageCounts", "enrollKey", "serverURL"})
            k.emplace_back(key);
        return k;
    }();
    return keys;
}

std::optional<std::string> managedExport(const UserDefaults& defaults) {
    Json stored = defaults.persistentDomain();
    Json forced = defaults.managedDomain();
    Json out = Json::object();
    for (const auto& key : managedKeys()) {
        if (auto it = stored.find(key); it != stored.end())
            out[key] = *it;
        else if (auto f = forced.find(key); f != forced.end())
            out[key] = *f;
    }
    if (out.empty()) return std::nullopt;
    return out.dump(2) + "\n";
}

}  // namespace kn::ConfigTransfer
