#pragma once
// What a technician may do in a session, and the named sets of it (permission profiles).

#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"

namespace kn {

struct SessionPermissions {
    bool control = true;
    bool clipboard = true;
    bool files = true;
    bool audio = true;
    bool privacy = true;
    bool terminal = true;
    bool tunnel = true;
    bool print = true;
    bool microphone = true;
    bool restart = true;
    bool annotate = true;
    bool operator==(const SessionPermissions&) const = default;

    static SessionPermissions none() {
        return {false, false, false, false, false, false, false, false, false, false, false};
    }
    static std::optional<SessionPermissions> fromJson(const Json& json);
};

struct PermissionProfile {
    std::string id;    // upper-case UUID text
    std::string kind;  // "full", "view", "restricted", "standard", "unattended" for the built-in ones, else ""
    std::string name;
    bool enabled = true;
    SessionPermissions permissions;
    std::string lockOnEnd = "default";  // "always", "never" or anything else: as set for all sessions

    static constexpr const char* kStandardID = "5D0B6E1A-5D0B-4000-8000-000000000003";
    static constexpr const char* kUnattendedID = "5D0B6E1A-5D0B-4000-8000-000000000004";
    static std::string unattendedProfileID() { return kUnattendedID; }

    std::string displayName() const;

    // The built-in profiles with the stored ones of "permissionProfiles" (a JSON array; a stored profile
    // with a built-in id replaces it).
    static std::vector<PermissionProfile> all(const UserDefaults& defaults);
    static std::optional<PermissionProfile> byID(const UserDefaults& defaults, const std::string& id);
    // The enabled profile whose id the key names, else the first enabled built-in one beginning with the
    // fallback, else the first enabled profile.
    static std::optional<PermissionProfile> find(const UserDefaults& defaults, const std::string& key,
                                                 const std::string& fallbackID);
    static SessionPermissions defaultPermissions(const UserDefaults& defaults, bool supporters);
    static PermissionProfile supportersProfile(const UserDefaults& defaults);
};

}  // namespace kn
