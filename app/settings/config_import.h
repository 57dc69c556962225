#pragma once
// What the import window shows and does for one settings file, decided without widgets: the header,
// the choices with their counts, the organisation's note, when "Import" is possible, and the import.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/config_transfer.h"

namespace kn {
class UserDefaults;

namespace ConfigImport {

// The keys of the settings that the managed folder forces, in the settings' order.
std::vector<std::string> forcedKeys(const Json& settings, const UserDefaults& defaults);

struct ImportState {
    ConfigTransfer::Package package;
    std::string file;  // the file's name with its extension
    bool settings = true, profiles = true, scripts = true;
    bool done = false, restart = false;

    std::string title() const;
    // dateText: the export date as the user's locale writes it (long style, no time).
    std::string subtitle(const std::string& dateText) const;
    std::string settingsLabel() const;
    bool settingsEnabled() const;
    std::optional<std::string> profilesLabel() const;  // none when the file holds no profile
    std::optional<std::string> scriptsLabel() const;   // none when the file holds no script
    std::optional<std::string> forcedNote(const UserDefaults& defaults) const;
    bool importEnabled() const;
    // Applies the chosen parts once; later calls do nothing.
    void runImport(UserDefaults& defaults, const ConfigTransfer::Library& library,
                   const std::function<void()>& countImport, const std::function<void()>& applyAppearance);
};

// Writes the organisation's settings for the managed folder; fails with "Tick at least one thing for
// the profile." when no managed key has a stored or forced value, and writes nothing then.
Result<void> writeManagedSettings(const UserDefaults& defaults, const std::filesystem::path& file);

inline constexpr const char* kSectionCaption =
    "A settings file carries this computer's settings, profiles and scripts – not its ID, passwords or account. "
    "Open it on another computer to import it. The managed settings file is for the managed folder "
    "(/etc/kestrelon/managed) of the computers your organization looks after: these settings, locked there.";

}  // namespace ConfigImport
}  // namespace kn
