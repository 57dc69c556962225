#pragma once
// Settings files: one computer's settings, the technician's profiles and the script library carried to
// another computer (an XML property list, "*.kestrelonsettings"), which keys travel, and the import that
// writes a file's contents back. Also the export of the organisation's settings in the form the managed
// folder reads.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"

namespace kn {
class UserDefaults;

namespace ConfigTransfer {

inline constexpr const char* kFormat = "Kestrelon settings";
inline constexpr const char* kFileExtension = "kestrelonsettings";
inline constexpr const char* kProposedFileName = "Kestrelon Settings.kestrelonsettings";
inline constexpr const char* kManagedFileName = "Kestrelon.json";
inline constexpr const char* kNotSettings = "This isn't a Kestrelon settings file.";
inline constexpr const char* kEmptyProfile = "Tick at least one thing for the profile.";
// A settings file holds a few hundred keys; anything far larger is no settings file.
inline constexpr std::uintmax_t kMaxFileSize = 16 * 1024 * 1024;
// Error codes of read().
enum ReadError : int { unreadable = 1, notPropertyList = 2, notSettings = 3 };

// The technician's profiles and the script library, each a JSON array of records with an "id". An
// empty function leaves that part out of exports and imports.
struct Library {
    std::function<Json()> profiles;
    // The merged list after each imported profile, and the profile just taken (to upload).
    std::function<void(const Json& all, const Json& profile)> saveProfiles;
    std::function<Json()> scripts;
    std::function<void(const Json& all)> saveScripts;
};

struct Package {
    std::string app;
    std::string computer;
    dispatch::WallTime exported{};
    Json settings = Json::object();
    Json profiles = Json::array();
    Json scripts = Json::array();

    // This computer now: the defaults file's own values that travel, the profiles and scripts.
    static Package current(const UserDefaults& defaults, const Library& library, std::string appVersion,
                           std::string computerName);
    // The XML property list of the package.
    Result<std::string> serialize() const;
    // Writes serialize() to the file in one step; an earlier file stays whole when it fails.
    Result<void> write(const std::filesystem::path& file) const;
    // A property list in XML or binary form. A file over kMaxFileSize is refused as unreadable.
    static Result<Package> parse(std::string_view bytes);
    static Result<Package> read(const std::filesystem::path& file);
};

// Whether the key travels: the update framework's two switches always do; the excluded keys, prefixes
// and suffixes never do (and the keychain's enrolment key, whose value would enrol this computer).
bool travels(std::string_view key);
// The sub-object of keys that travel.
Json exportable(const Json& settings);

struct ApplyChoice {
    bool settings = true, profiles = true, scripts = true;
};
// Writes the chosen parts. Keys the managed folder forces are skipped and not counted. Answers whether
// an imported setting changed its value. countImport and applyAppearance may be empty.
bool apply(const Package& package, ApplyChoice choice, UserDefaults& defaults, const Library& library,
           const std::function<void()>& countImport = {}, const std::function<void()>& applyAppearance = {});

// Replaces the record with the same "id" in place or appends it.
void mergeByID(Json& list, const Json& record);

// The organisation's settings for the managed folder: one JSON object of the managed keys with their
// stored value, else their forced value. None when no key has either.
std::optional<std::string> managedExport(const UserDefaults& defaults);
// The keys that export carries, in their order.
const std::vector<std::string>& managedKeys();

}  // namespace ConfigTransfer
}  // namespace kn
