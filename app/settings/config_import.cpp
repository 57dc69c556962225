#include "app/settings/config_import.h"

#include "platform/defaults/user_defaults.h"
#include "platform/paths/paths.h"
#include "platform/text/localized.h"

namespace kn::ConfigImport {

std::vector<std::string> forcedKeys(const Json& settings, const UserDefaults& defaults) {
    std::vector<std::string> out;
    if (!settings.is_object()) return out;
    for (auto it = settings.begin(); it != settings.end(); ++it)
        if (defaults.isForced(it.key())) out.push_back(it.key());
    return out;
}

std::string ImportState::title() const { return done ? text::localized("Imported.") : file; }

std::string ImportState::subtitle(const std::string& dateText) const {
    if (done)
        return restart ? text::localized("Some changes apply once Kestrelon starts again.")
                       : text::localized("The settings apply now.");
    auto orQuestion = [](const std::string& s) { return s.empty() ? std::string("?") : s; };
    return text::localizedFormat("From %@, Kestrelon %@, %@.",
                                 {orQuestion(package.computer), orQuestion(package.app), dateText});
}

std::string ImportState::settingsLabel() const {
    return text::localizedFormat("Settings (%lld)", {std::to_string(package.settings.size())});
}

bool ImportState::settingsEnabled() const { return !package.settings.empty(); }

std::optional<std::string> ImportState::profilesLabel() const {
    if (package.profiles.empty()) return std::nullopt;
    return text::localizedFormat("Technician profiles (%lld)", {std::to_string(package.profiles.size())});
}

std::optional<std::string> ImportState::scriptsLabel() const {
    if (package.scripts.empty()) return std::nullopt;
    return text::localizedFormat("Scripts (%lld)", {std::to_string(package.scripts.size())});
}

std::optional<std::string> ImportState::forcedNote(const UserDefaults& defaults) const {
    auto forced = forcedKeys(package.settings, defaults);
    if (forced.empty()) return std::nullopt;
    return text::localizedFormat("%lld of them are set by your organization and stay as they are.",
                                 {std::to_string(forced.size())});
}

bool ImportState::importEnabled() const {
    return settings || (profiles && !package.profiles.empty()) || (scripts && !package.scripts.empty());
}

void ImportState::runImport(UserDefaults& defaults, const ConfigTransfer::Library& library,
                            const std::function<void()>& countImport, const std::function<void()>& applyAppearance) {
    if (done || !importEnabled()) return;
    restart = ConfigTransfer::apply(package, {.settings = settings, .profiles = profiles, .scripts = scripts}, defaults,
                                    library, countImport, applyAppearance);
    done = true;
}

Result<void> writeManagedSettings(const UserDefaults& defaults, const std::filesystem::path& file) {
    auto json = ConfigTransfer::managedExport(defaults);
    if (!json) return failure(text::localized(ConfigTransfer::kEmptyProfile));
    return paths::writeAtomically(file, *json, 0644);
}

}  // namespace kn::ConfigImport
