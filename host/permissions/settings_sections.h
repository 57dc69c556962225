#pragma once
// What the access settings' two sections about permissions do: the permission profiles (pick, create,
// remove, switch on and off, the two choices of which profile starts a session) and the unattended
// passwords (bind each to a profile, remove the extra ones, add one). The views show these models and
// call them; every change goes to the store first and the model then reloads.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/permissions/permission_profile.h"
#include "host/permissions/unattended_access.h"

namespace kn {

class PermissionProfilesModel {
public:
    explicit PermissionProfilesModel(UserDefaults& defaults);

    std::vector<PermissionProfile> profiles;
    std::string selected, promptID, supportersID;

    void reload();
    const PermissionProfile* selectedProfile() const;
    // The caption under a fixed profile; empty for the others.
    std::string fixedCaption() const;
    // The switch "Use this profile" is locked while this is the last profile that is on.
    bool isLastOn() const;
    bool lockChoiceForced() const { return defaults_.isForced("lockOnSessionEnd"); }

    void newProfile();
    void removeSelected();
    void setName(const std::string& name);
    void setEnabled(bool on);
    void setLockOnEnd(const std::string& value);
    void setPermission(bool SessionPermissions::*field, bool on);
    void setPromptID(const std::string& id);
    void setSupportersID(const std::string& id);

    std::function<void(const std::string& counter)> countFeature;

private:
    void store(const PermissionProfile& changed);
    UserDefaults& defaults_;
};

class UnattendedPasswordsModel {
public:
    // What the section needs of the host controller.
    struct Host {
        std::function<std::string()> id;                  // this computer's ID, empty until known
        std::function<void(bool)> setUnattendedEnabled;
    };
    UnattendedPasswordsModel(UserDefaults& defaults, UnattendedPasswords& passwords, Keychain& keychain, Host host);

    std::vector<UnattendedPasswords::Password> passwords;
    std::vector<PermissionProfile> profiles;

    void reload();
    bool mainPasswordSet() const;
    bool canOpenAdd() const;
    void setProfile(const std::string& passwordID, const std::string& profileID);
    void remove(const std::string& passwordID);

    // The add-password sheet: the name trimmed of blanks and tabs, at least 10 characters, typed twice.
    static std::string trimmedLabel(std::string_view label);
    static bool canAdd(std::string_view label, std::string_view password, std::string_view again);
    static bool differ(std::string_view password, std::string_view again) { return !again.empty() && again != password; }
    // Stores the new password; false (and nothing added) when it could not be stored.
    bool add(std::string_view label, std::string_view password, const std::string& profileID);

private:
    UserDefaults& defaults_;
    UnattendedPasswords& store_;
    Keychain& keychain_;
    Host host_;
};

}  // namespace kn
