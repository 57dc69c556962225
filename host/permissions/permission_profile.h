#pragma once
// What a technician may do in a session, and the named sets of it (permission profiles).
//
// The user defaults are the only store: every operation reads them afresh and nothing is cached, so
// the settings, the consent panel and the host controller always agree.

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
    // Missing keys read as on; a key whose value is not a boolean makes the whole set unreadable.
    static std::optional<SessionPermissions> fromJson(const Json& json);
    Json toJson() const;
    // {"t": "permissions"} with the eleven keys, for the "input" channel.
    Json controlMessage() const;

    // The set older versions kept under "permissionsPrompted" or "permissionsUnattended".
    static SessionPermissions legacy(const UserDefaults& defaults, bool unattended);

    // One switchable permission: the field it switches, its label and its icon name.
    struct Row {
        bool SessionPermissions::*field;
        const char* label;
        const char* symbol;
    };
    // The eleven rows in display order.
    static const std::vector<Row>& rows();
    // The rows the organisation has not forced off.
    static std::vector<Row> allowedRows(const UserDefaults& defaults);
    // The set with every permission the organisation forbids switched off.
    SessionPermissions clamped(const UserDefaults& defaults) const;
};

struct PermissionProfile {
    std::string id;    // upper-case UUID text
    std::string kind;  // "full", "view", "standard", "restricted", "unattended" for the built-in ones, else ""
    std::string name;
    bool enabled = true;
    SessionPermissions permissions;
    std::string lockOnEnd = "default";  // "default", "always" or "never"
    bool operator==(const PermissionProfile&) const = default;

    static constexpr const char* kFullID = "5D0B6E1A-5D0B-4000-8000-000000000001";
    static constexpr const char* kViewID = "5D0B6E1A-5D0B-4000-8000-000000000002";
    static constexpr const char* kStandardID = "5D0B6E1A-5D0B-4000-8000-000000000003";
    static constexpr const char* kUnattendedID = "5D0B6E1A-5D0B-4000-8000-000000000004";
    static constexpr const char* kRestrictedID = "5D0B6E1A-5D0B-4000-8000-000000000005";
    static std::string unattendedProfileID() { return kUnattendedID; }
    static constexpr const char* kDidChange = "KestrelonPermissionProfilesDidChange";

    std::string displayName() const;
    // The display name, with " (off)" for a profile that is off.
    std::string pickerLabel() const;
    // Full access, View only and Restricted access: only `enabled` and `lockOnEnd` are the customer's.
    bool isFixed() const { return kind == "full" || kind == "view" || kind == "restricted"; }

    // "id", "name" and "permissions" are required, except that a record of the built-in given may lack
    // the name and the permissions (it takes the built-in's).
    static std::optional<PermissionProfile> fromJson(const Json& json, const PermissionProfile* builtIn = nullptr);
    Json toJson() const;

    // The five built-ins with the stored profiles of "permissionProfiles", in stored order. A stored
    // element that does not read is skipped with a log line; saveAll() keeps it as it stands.
    static std::vector<PermissionProfile> all(const UserDefaults& defaults);
    static void saveAll(UserDefaults& defaults, const std::vector<PermissionProfile>& list);
    static void update(UserDefaults& defaults, const PermissionProfile& profile);
    // Removes a profile of the customer's own and repairs the choices and unattended passwords naming it.
    static void remove(UserDefaults& defaults, const std::string& id);
    // False when the change was refused: the last profile that is on stays on.
    static bool setEnabled(UserDefaults& defaults, const std::string& id, bool on);
    static std::vector<PermissionProfile> enabledProfiles(const std::vector<PermissionProfile>& list);

    static std::optional<PermissionProfile> byID(const UserDefaults& defaults, const std::string& id);
    // The profile of a password's profileID, else Unattended access.
    static PermissionProfile withID(const UserDefaults& defaults, const std::optional<std::string>& id);
    // The enabled profile whose id the key names, else the first enabled one of the fallback, Standard,
    // Unattended access, View only, Full access, else the first enabled profile, else the fallback itself.
    // It always answers a profile.
    static std::optional<PermissionProfile> find(const UserDefaults& defaults, const std::string& key,
                                                 const std::string& fallbackID);
    static SessionPermissions defaultPermissions(const UserDefaults& defaults, bool supporters);
    static SessionPermissions startPermissions(const UserDefaults& defaults, bool supporters) {
        return defaultPermissions(defaults, supporters);
    }
    static PermissionProfile supportersProfile(const UserDefaults& defaults);
    // Once per defaults: Standard as it came (all on) loses the terminal and TCP tunnels.
    static void migrateStandard(UserDefaults& defaults);
};

// True for the standard text form of a UUID (any case).
bool isUUIDText(std::string_view text);

}  // namespace kn
