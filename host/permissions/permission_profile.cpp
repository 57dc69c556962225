#include "host/permissions/permission_profile.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/settings/access_settings.h"
#include "platform/log/log.h"
#include "platform/text/uuid.h"
#include "platform/notify/notification_center.h"

namespace kn {

namespace {

struct Key {
    const char* name;
    bool SessionPermissions::*field;
};
// Declaration order: the order of the stored keys and of the control message.
constexpr std::array<Key, 11> kKeys{{
    {"control", &SessionPermissions::control},
    {"clipboard", &SessionPermissions::clipboard},
    {"files", &SessionPermissions::files},
    {"audio", &SessionPermissions::audio},
    {"privacy", &SessionPermissions::privacy},
    {"terminal", &SessionPermissions::terminal},
    {"tunnel", &SessionPermissions::tunnel},
    {"print", &SessionPermissions::print},
    {"microphone", &SessionPermissions::microphone},
    {"restart", &SessionPermissions::restart},
    {"annotate", &SessionPermissions::annotate},
}};

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

SessionPermissions standardAsItCame() {
    SessionPermissions p;
    p.terminal = p.tunnel = false;
    return p;
}

std::vector<PermissionProfile> builtIns(const UserDefaults& defaults) {
    SessionPermissions restricted = SessionPermissions::none();
    restricted.control = restricted.clipboard = restricted.annotate = true;
    return {
        {PermissionProfile::kFullID, "full", "", true, SessionPermissions{}, "default"},
        {PermissionProfile::kViewID, "view", "", true, SessionPermissions::none(), "default"},
        {PermissionProfile::kStandardID, "standard", "", true, SessionPermissions::legacy(defaults, false), "default"},
        {PermissionProfile::kRestrictedID, "restricted", "", true, restricted, "default"},
        {PermissionProfile::kUnattendedID, "unattended", "", true, SessionPermissions::legacy(defaults, true),
         "default"},
    };
}

// The stored array as it stands: readable profiles, and the elements that do not read. An unreadable
// element is kept so that the next save does not lose a profile a later version may read again.
struct StoredList {
    std::vector<PermissionProfile> profiles;
    std::vector<Json> unreadable;
};

StoredList readStored(const UserDefaults& defaults) {
    StoredList stored;
    auto value = defaults.object("permissionProfiles");
    if (!value || !value->is_array()) return stored;
    auto builtins = builtIns(defaults);
    for (auto& item : *value) {
        const PermissionProfile* builtIn = nullptr;
        if (item.is_object() && item.contains("id") && item["id"].is_string())
            for (auto& b : builtins)
                if (b.id == upper(item["id"].get<std::string>())) builtIn = &b;
        if (auto p = PermissionProfile::fromJson(item, builtIn)) stored.profiles.push_back(std::move(*p));
        else stored.unreadable.push_back(item);
    }
    return stored;
}

std::vector<PermissionProfile> merged(const UserDefaults& defaults, std::vector<PermissionProfile> list) {
    auto builtins = builtIns(defaults);
    for (std::size_t i = 0; i < builtins.size(); ++i) {
        auto& b = builtins[i];
        if (std::none_of(list.begin(), list.end(), [&](auto& p) { return p.id == b.id; }))
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(i, list.size())), b);
    }
    for (auto& p : list) {
        auto b = std::find_if(builtins.begin(), builtins.end(), [&](auto& x) { return x.id == p.id; });
        if (b == builtins.end() || !b->isFixed()) continue;
        PermissionProfile fixed = *b;
        fixed.enabled = p.enabled;
        fixed.lockOnEnd = p.lockOnEnd;
        p = fixed;
    }
    return list;
}

}  // namespace

bool isUUIDText(std::string_view text) { return text::isUuid(text); }

std::optional<SessionPermissions> SessionPermissions::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    SessionPermissions p;
    for (auto& key : kKeys) {
        auto it = json.find(key.name);
        if (it == json.end()) continue;
        if (!it->is_boolean()) return std::nullopt;
        p.*key.field = it->get<bool>();
    }
    return p;
}

Json SessionPermissions::toJson() const {
    Json json = Json::object();
    for (auto& key : kKeys) json[key.name] = this->*key.field;
    return json;
}

Json SessionPermissions::controlMessage() const {
    Json json = toJson();
    json["t"] = "permissions";
    return json;
}

SessionPermissions SessionPermissions::legacy(const UserDefaults& defaults, bool unattended) {
    auto data = defaults.object(unattended ? "permissionsUnattended" : "permissionsPrompted");
    SessionPermissions set = unattended ? SessionPermissions{} : standardAsItCame();
    std::optional<SessionPermissions> read;
    if (data) read = fromJson(*data);
    if (read) set = *read;
    if (!unattended) return set;
    // Older unattended sets had no microphone switch: without the key the microphone stays off.
    bool hasKey = data && data->is_object() && data->contains("microphone") && (*data)["microphone"].is_boolean();
    if (!hasKey) set.microphone = false;
    return set;
}

const std::vector<SessionPermissions::Row>& SessionPermissions::rows() {
    static const std::vector<Row> list{
        {&SessionPermissions::control, "Control mouse and keyboard", "cursorarrow.click.2"},
        {&SessionPermissions::annotate, "Draw on this screen", "scribble"},
        {&SessionPermissions::clipboard, "Share the clipboard", "doc.on.clipboard"},
        {&SessionPermissions::files, "Transfer and browse files", "folder"},
        {&SessionPermissions::audio, "Hear this computer's sound", "speaker.wave.2"},
        {&SessionPermissions::privacy, "Black out this screen (privacy mode)", "eye.slash"},
        {&SessionPermissions::terminal, "Run commands in a terminal", "terminal"},
        {&SessionPermissions::tunnel, "Reach this network (TCP tunnels and VPN)", "network"},
        {&SessionPermissions::print, "Print on the technician's printer", "printer"},
        {&SessionPermissions::restart, "Restart, shut down or log out this computer", "power"},
        {&SessionPermissions::microphone, "Switch on my microphone without asking", "mic"},
    };
    return list;
}

SessionPermissions SessionPermissions::clamped(const UserDefaults& defaults) const {
    return ManagedSettings::clamp(defaults, *this);
}

std::vector<SessionPermissions::Row> SessionPermissions::allowedRows(const UserDefaults& defaults) {
    auto allowed = SessionPermissions{}.clamped(defaults);
    std::vector<Row> list;
    for (auto& row : rows())
        if (allowed.*row.field) list.push_back(row);
    return list;
}

std::string PermissionProfile::displayName() const {
    if (kind == "full") return "Full access";
    if (kind == "view") return "View only";
    if (kind == "restricted") return "Restricted access";
    if (kind == "standard") return "Standard";
    if (kind == "unattended") return "Unattended access";
    return name;
}

std::string PermissionProfile::pickerLabel() const { return enabled ? displayName() : displayName() + " (off)"; }

std::optional<PermissionProfile> PermissionProfile::fromJson(const Json& json, const PermissionProfile* builtIn) {
    if (!json.is_object()) return std::nullopt;
    auto id = json.find("id");
    auto name = json.find("name");
    auto perms = json.find("permissions");
    if (id == json.end() || !id->is_string() || !isUUIDText(id->get<std::string>())) return std::nullopt;
    PermissionProfile p;
    p.id = upper(id->get<std::string>());
    if (builtIn && builtIn->id != p.id) builtIn = nullptr;
    // A record of a built-in profile may carry only what the customer changed (its switch, its lock
    // choice); the rest comes from the built-in. Every other record needs its name and permissions.
    if (name != json.end() && name->is_string()) p.name = name->get<std::string>();
    else if (!builtIn || name != json.end()) return std::nullopt;
    if (perms != json.end()) {
        auto set = SessionPermissions::fromJson(*perms);
        if (!set) return std::nullopt;
        p.permissions = *set;
    } else if (builtIn) {
        p.permissions = builtIn->permissions;
        p.kind = builtIn->kind;
    } else {
        return std::nullopt;
    }
    if (auto kind = json.find("kind"); kind != json.end() && !kind->is_null()) {
        if (!kind->is_string()) return std::nullopt;
        p.kind = kind->get<std::string>();
    }
    if (auto enabled = json.find("enabled"); enabled != json.end()) {
        if (!enabled->is_boolean()) return std::nullopt;
        p.enabled = enabled->get<bool>();
    }
    if (auto lock = json.find("lockOnEnd"); lock != json.end() && lock->is_string()) {
        auto value = lock->get<std::string>();
        if (value == "always" || value == "never") p.lockOnEnd = value;
    }
    return p;
}

Json PermissionProfile::toJson() const {
    Json json{{"id", id}, {"name", name}, {"permissions", permissions.toJson()}, {"enabled", enabled},
              {"lockOnEnd", lockOnEnd}};
    if (!kind.empty()) json["kind"] = kind;
    return json;
}

std::vector<PermissionProfile> PermissionProfile::all(const UserDefaults& defaults) {
    auto stored = readStored(defaults);
    if (!stored.unreadable.empty())
        log::write("host", fmt::format("{} stored permission profile(s) could not be read and are left as they are",
                                       stored.unreadable.size()));
    return merged(defaults, std::move(stored.profiles));
}

void PermissionProfile::saveAll(UserDefaults& defaults, const std::vector<PermissionProfile>& list) {
    Json array = Json::array();
    for (auto& p : list) array.push_back(p.toJson());
    for (auto& kept : readStored(defaults).unreadable) array.push_back(kept);
    (void)defaults.set("permissionProfiles", array);
    NotificationCenter::shared().post(kDidChange);
}

void PermissionProfile::update(UserDefaults& defaults, const PermissionProfile& profile) {
    auto list = all(defaults);
    auto same = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.id == profile.id; });
    if (same != list.end()) *same = profile;
    else list.push_back(profile);
    saveAll(defaults, list);
}

void PermissionProfile::remove(UserDefaults& defaults, const std::string& id) {
    auto list = all(defaults);
    auto it = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.id == id; });
    if (it == list.end() || !it->kind.empty()) return;
    list.erase(it);
    saveAll(defaults, list);
    for (const char* key : {"permissionProfilePrompt", "permissionProfileSupporters"})
        if (defaults.string(key) == id) (void)defaults.remove(key);
    // The password list is repaired in place, so that elements this version cannot read stay as they are.
    auto passwords = defaults.object("unattendedPasswords");
    if (!passwords || !passwords->is_array()) return;
    bool changed = false;
    for (auto& item : *passwords) {
        if (!item.is_object()) continue;
        auto profile = item.find("profileID");
        if (profile != item.end() && profile->is_string() && upper(profile->get<std::string>()) == id) {
            *profile = kUnattendedID;
            changed = true;
        }
    }
    if (changed) (void)defaults.set("unattendedPasswords", *passwords);
}

bool PermissionProfile::setEnabled(UserDefaults& defaults, const std::string& id, bool on) {
    auto list = all(defaults);
    auto it = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.id == id; });
    if (it == list.end() || it->enabled == on) return true;
    if (!on && std::count_if(list.begin(), list.end(), [](auto& p) { return p.enabled; }) < 2) return false;
    PermissionProfile changed = *it;
    changed.enabled = on;
    update(defaults, changed);
    return true;
}

std::vector<PermissionProfile> PermissionProfile::enabledProfiles(const std::vector<PermissionProfile>& list) {
    std::vector<PermissionProfile> on;
    for (auto& p : list)
        if (p.enabled) on.push_back(p);
    return on;
}

std::optional<PermissionProfile> PermissionProfile::byID(const UserDefaults& defaults, const std::string& id) {
    for (auto& p : all(defaults))
        if (p.id == id) return p;
    return std::nullopt;
}

PermissionProfile PermissionProfile::withID(const UserDefaults& defaults, const std::optional<std::string>& id) {
    if (id)
        if (auto p = byID(defaults, upper(*id))) return *p;
    return *byID(defaults, kUnattendedID);
}

std::optional<PermissionProfile> PermissionProfile::find(const UserDefaults& defaults, const std::string& key,
                                                         const std::string& fallbackID) {
    auto list = all(defaults);
    auto enabledWith = [&](const std::string& id) -> const PermissionProfile* {
        for (auto& p : list)
            if (p.id == id && p.enabled) return &p;
        return nullptr;
    };
    if (auto wanted = defaults.string(key); wanted && isUUIDText(*wanted))
        if (auto* p = enabledWith(upper(*wanted))) return *p;
    for (std::string id : {fallbackID, std::string(kStandardID), std::string(kUnattendedID), std::string(kViewID),
                           std::string(kFullID)})
        if (auto* p = enabledWith(id)) return *p;
    for (auto& p : list)
        if (p.enabled) return p;
    for (auto& p : list)
        if (p.id == fallbackID) return p;
    return list.front();
}

SessionPermissions PermissionProfile::defaultPermissions(const UserDefaults& defaults, bool supporters) {
    auto p = supporters ? find(defaults, "permissionProfileSupporters", kUnattendedID)
                        : find(defaults, "permissionProfilePrompt", kStandardID);
    return p ? p->permissions : SessionPermissions::none();
}

PermissionProfile PermissionProfile::supportersProfile(const UserDefaults& defaults) {
    return *find(defaults, "permissionProfileSupporters", kUnattendedID);
}

void PermissionProfile::migrateStandard(UserDefaults& defaults) {
    if (defaults.boolean("permissionStandard0262")) return;
    (void)defaults.set("permissionStandard0262", true);
    auto standard = byID(defaults, kStandardID);
    if (!standard || standard->permissions != SessionPermissions{}) return;
    standard->permissions = standardAsItCame();
    update(defaults, *standard);
    if (defaults.object("permissionsPrompted")) {
        (void)defaults.set("permissionsPrompted", standardAsItCame().toJson());
        log::write("host", "the Standard permission profile without the terminal and TCP tunnels (as it came)");
    }
}

}  // namespace kn
