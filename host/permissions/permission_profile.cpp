#include "host/permissions/permission_profile.h"

#include <algorithm>

namespace kn {

std::optional<SessionPermissions> SessionPermissions::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    SessionPermissions p;
    auto read = [&](const char* key, bool& field) {
        auto it = json.find(key);
        if (it != json.end() && it->is_boolean()) field = it->get<bool>();
    };
    read("control", p.control);
    read("clipboard", p.clipboard);
    read("files", p.files);
    read("audio", p.audio);
    read("privacy", p.privacy);
    read("terminal", p.terminal);
    read("tunnel", p.tunnel);
    read("print", p.print);
    read("microphone", p.microphone);
    read("restart", p.restart);
    read("annotate", p.annotate);
    return p;
}

namespace {
std::vector<PermissionProfile> builtIns() {
    SessionPermissions full;
    SessionPermissions view = SessionPermissions::none();
    view.annotate = true;
    SessionPermissions restricted = full;
    restricted.terminal = restricted.tunnel = restricted.restart = false;
    SessionPermissions standard = full;
    standard.terminal = standard.tunnel = false;
    return {
        {"5D0B6E1A-5D0B-4000-8000-000000000001", "full", "", true, full, "default"},
        {"5D0B6E1A-5D0B-4000-8000-000000000002", "view", "", true, view, "default"},
        {"5D0B6E1A-5D0B-4000-8000-000000000005", "restricted", "", true, restricted, "default"},
        {PermissionProfile::kStandardID, "standard", "", true, standard, "default"},
        {PermissionProfile::kUnattendedID, "unattended", "", true, full, "default"},
    };
}
}  // namespace

std::string PermissionProfile::displayName() const {
    if (kind == "full") return "Full access";
    if (kind == "view") return "View only";
    if (kind == "restricted") return "Restricted access";
    if (kind == "standard") return "Standard";
    if (kind == "unattended") return "Unattended access";
    return name;
}

std::vector<PermissionProfile> PermissionProfile::all(const UserDefaults& defaults) {
    auto list = builtIns();
    auto stored = defaults.object("permissionProfiles");
    if (!stored || !stored->is_array()) return list;
    for (auto& item : *stored) {
        if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) continue;
        PermissionProfile p;
        p.id = item["id"].get<std::string>();
        if (item.contains("kind") && item["kind"].is_string()) p.kind = item["kind"];
        if (item.contains("name") && item["name"].is_string()) p.name = item["name"];
        if (item.contains("enabled") && item["enabled"].is_boolean()) p.enabled = item["enabled"];
        if (item.contains("lockOnEnd") && item["lockOnEnd"].is_string()) p.lockOnEnd = item["lockOnEnd"];
        if (item.contains("permissions"))
            if (auto perms = SessionPermissions::fromJson(item["permissions"])) p.permissions = *perms;
        auto same = std::find_if(list.begin(), list.end(), [&](auto& b) { return b.id == p.id; });
        if (same != list.end()) {
            if (p.kind.empty()) p.kind = same->kind;
            *same = p;
        } else {
            list.push_back(p);
        }
    }
    return list;
}

std::optional<PermissionProfile> PermissionProfile::byID(const UserDefaults& defaults, const std::string& id) {
    for (auto& p : all(defaults))
        if (p.id == id) return p;
    return std::nullopt;
}

std::optional<PermissionProfile> PermissionProfile::find(const UserDefaults& defaults, const std::string& key,
                                                         const std::string& fallbackID) {
    auto list = all(defaults);
    if (auto wanted = defaults.string(key))
        for (auto& p : list)
            if (p.id == *wanted && p.enabled) return p;
    for (auto& p : list)
        if (p.id == fallbackID && p.enabled) return p;
    for (auto& p : list)
        if (!p.kind.empty() && p.enabled) return p;
    for (auto& p : list)
        if (p.enabled) return p;
    return std::nullopt;
}

SessionPermissions PermissionProfile::defaultPermissions(const UserDefaults& defaults, bool supporters) {
    auto p = supporters ? find(defaults, "permissionProfileSupporters", kUnattendedID)
                        : find(defaults, "permissionProfilePrompt", kStandardID);
    return p ? p->permissions : SessionPermissions::none();
}

PermissionProfile PermissionProfile::supportersProfile(const UserDefaults& defaults) {
    if (auto p = find(defaults, "permissionProfileSupporters", kUnattendedID)) return *p;
    return *byID(defaults, kUnattendedID);
}

}  // namespace kn
