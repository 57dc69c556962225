#include "host/permissions/settings_sections.h"

#include <algorithm>

#include "app/settings/access_settings.h"
#include "platform/text/uuid.h"
#include "platform/text/text.h"

namespace kn {


PermissionProfilesModel::PermissionProfilesModel(UserDefaults& defaults) : defaults_(defaults) {
    reload();
    selected = promptID;
}

void PermissionProfilesModel::reload() {
    profiles = PermissionProfile::all(defaults_);
    promptID = PermissionProfile::find(defaults_, "permissionProfilePrompt", PermissionProfile::kStandardID)->id;
    supportersID =
        PermissionProfile::find(defaults_, "permissionProfileSupporters", PermissionProfile::kUnattendedID)->id;
}

const PermissionProfile* PermissionProfilesModel::selectedProfile() const {
    for (auto& p : profiles)
        if (p.id == selected) return &p;
    return nullptr;
}

std::string PermissionProfilesModel::fixedCaption() const {
    auto* p = selectedProfile();
    if (!p || !p->isFixed()) return {};
    if (p->kind == "full") return "Everything this computer allows.";
    if (p->kind == "view") return "Only seeing the screen.";
    // Restricted access grants control, so the View only caption would mislead.
    return "Mouse and keyboard, clipboard and drawing only.";
}

bool PermissionProfilesModel::isLastOn() const {
    auto* p = selectedProfile();
    return p && p->enabled && std::count_if(profiles.begin(), profiles.end(), [](auto& x) { return x.enabled; }) < 2;
}

void PermissionProfilesModel::store(const PermissionProfile& changed) {
    PermissionProfile::update(defaults_, changed);
    reload();
}

void PermissionProfilesModel::newProfile() {
    auto* p = selectedProfile();
    if (!p) return;
    if (countFeature) countFeature("permission_profile_created");
    PermissionProfile made{text::Uuid::random().text(), "", "New profile", true, p->permissions, "default"};
    store(made);
    selected = made.id;
}

void PermissionProfilesModel::removeSelected() {
    auto* p = selectedProfile();
    if (!p || !p->kind.empty()) return;
    PermissionProfile::remove(defaults_, p->id);
    reload();
    selected = PermissionProfile::kStandardID;
}

void PermissionProfilesModel::setName(const std::string& name) {
    auto* p = selectedProfile();
    if (!p || !p->kind.empty()) return;
    auto changed = *p;
    changed.name = name;
    store(changed);
}

void PermissionProfilesModel::setEnabled(bool on) {
    if (auto* p = selectedProfile()) (void)PermissionProfile::setEnabled(defaults_, p->id, on);
    reload();
}

void PermissionProfilesModel::setLockOnEnd(const std::string& value) {
    auto* p = selectedProfile();
    if (!p || lockChoiceForced() || (value != "default" && value != "always" && value != "never")) return;
    auto changed = *p;
    changed.lockOnEnd = value;
    store(changed);
}

void PermissionProfilesModel::setPermission(bool SessionPermissions::*field, bool on) {
    auto* p = selectedProfile();
    if (!p || p->isFixed()) return;
    auto changed = *p;
    changed.permissions.*field = on;
    store(changed);
}

void PermissionProfilesModel::setPromptID(const std::string& id) {
    promptID = id;
    (void)defaults_.set("permissionProfilePrompt", id);
}

void PermissionProfilesModel::setSupportersID(const std::string& id) {
    supportersID = id;
    (void)defaults_.set("permissionProfileSupporters", id);
}

UnattendedPasswordsModel::UnattendedPasswordsModel(UserDefaults& defaults, UnattendedPasswords& passwords,
                                                   Keychain& keychain, Host host)
    : defaults_(defaults), store_(passwords), keychain_(keychain), host_(std::move(host)) {
    this->passwords = store_.passwords();
    profiles = PermissionProfile::all(defaults_);
}

void UnattendedPasswordsModel::reload() {
    passwords = store_.passwords();
    profiles = PermissionProfile::all(defaults_);
    if (host_.setUnattendedEnabled) host_.setUnattendedEnabled(store_.isAvailable());
}

bool UnattendedPasswordsModel::mainPasswordSet() const {
    auto item = keychain_.read("unattended-host");
    return item && *item;
}

bool UnattendedPasswordsModel::canOpenAdd() const {
    return host_.id && !host_.id().empty() &&
           ManagedSettings::managedValue(defaults_, ManagedSettings::unattendedAccess);
}

void UnattendedPasswordsModel::setProfile(const std::string& passwordID, const std::string& profileID) {
    auto list = store_.passwords();
    for (auto& p : list)
        if (p.id == passwordID) p.profileID = profileID;
    store_.setPasswords(list);
    reload();
}

void UnattendedPasswordsModel::remove(const std::string& passwordID) {
    if (passwordID == "host") return;  // the main password is never removed here
    (void)keychain_.remove(UnattendedPasswords::keychainAccount({passwordID, "", ""}));
    auto list = store_.passwords();
    std::erase_if(list, [&](auto& p) { return p.id == passwordID; });
    store_.setPasswords(list);
    reload();
}

std::string UnattendedPasswordsModel::trimmedLabel(std::string_view label) {
    // Blanks of every kind and tabs go at both ends; line breaks stay.
    auto cps = text::codePoints(label);
    auto blank = [](char32_t c) {
        return c == U' ' || c == U'\t' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
               c == 0x205F || c == 0x3000;
    };
    std::size_t b = 0, e = cps.size();
    while (b < e && blank(cps[b])) ++b;
    while (e > b && blank(cps[e - 1])) --e;
    // Back to UTF-8 by byte positions: count the bytes of the leading and trailing blanks.
    auto bytes = [](char32_t c) -> std::size_t { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; };
    std::size_t lead = 0, tail = 0;
    for (std::size_t i = 0; i < b; ++i) lead += bytes(cps[i]);
    for (std::size_t i = e; i < cps.size(); ++i) tail += bytes(cps[i]);
    if (lead + tail >= label.size()) return {};
    return std::string(label.substr(lead, label.size() - lead - tail));
}

bool UnattendedPasswordsModel::canAdd(std::string_view label, std::string_view password, std::string_view again) {
    return !trimmedLabel(label).empty() && text::characterCount(password) >= 10 && password == again;
}

bool UnattendedPasswordsModel::add(std::string_view label, std::string_view password, const std::string& profileID) {
    if (!canAdd(label, password, password) || !host_.id) return false;
    auto added = store_.addPassword(trimmedLabel(label), password, profileID, host_.id());
    reload();
    return added.has_value();
}

}  // namespace kn
