#pragma once
// The features that the organisation may switch off through the managed folder, the keys that count as
// the organisation's settings, and the note that panes show under a setting it forced.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/defaults/user_defaults.h"

namespace kn {

// The update framework's two switches and the prefix of its other keys. The settings file carries the
// two switches and nothing else of the framework; an updater that keeps other names sets its own.
struct UpdaterKeys {
    std::string automaticCheck = "UpdaterAutomaticChecks";
    std::string automaticInstall = "UpdaterAutomaticInstalls";
    std::string prefix = "Updater";
};
const UpdaterKeys& updaterKeys();
void setUpdaterKeys(UpdaterKeys keys);

namespace ManagedSettings {

// In their listing order; the number is the index into allFeatures.
enum Feature : int {
    remoteControl = 0, clipboard = 1, fileTransfer = 2, sound = 3, terminal = 4, tunnels = 5, printing = 6,
    microphone = 7, unattendedAccess = 8, lanConnections = 9,
    tcpTunnels = tunnels,  // the name the host code first used
};
inline constexpr Feature allFeatures[] = {remoteControl, clipboard,  fileTransfer,     sound,
                                          terminal,      tunnels,    printing,         microphone,
                                          unattendedAccess, lanConnections};

// The feature's allow key ("allowFileTransfer", ...); "" for a number outside the list.
const char* featureKey(Feature feature);
inline const char* defaultsKey(Feature feature) { return featureKey(feature); }
// The feature whose key this is; none for any other text.
std::optional<Feature> featureFromKey(std::string_view key);

// True unless a managed file sets the feature's key to false (absent or not a boolean: allowed). Only
// the managed folder counts: the program never writes these keys, and a settings file or an argument
// could otherwise switch a feature off for good.
bool managedValue(const UserDefaults& defaults, Feature feature);

// The session's permissions without the locked features; privacy, restart and annotate pass as they
// are, and nothing is ever switched on. Works on any record with the eight permission fields.
template <class Permissions>
Permissions clamp(const UserDefaults& defaults, Permissions p) {
    auto limit = [&](bool& field, Feature feature) {
        if (!managedValue(defaults, feature)) field = false;
    };
    limit(p.control, remoteControl);
    limit(p.clipboard, clipboard);
    limit(p.files, fileTransfer);
    limit(p.audio, sound);
    limit(p.terminal, terminal);
    limit(p.tunnel, tunnels);
    limit(p.print, printing);
    limit(p.microphone, microphone);
    return p;
}

// The 28 keys that make a "set by your organisation" note: the ten feature keys, then the access,
// session, start-up, tunnel, LAN, update and usage keys.
const std::vector<std::string>& managedKeys();
// Whether the managed folder forces any of managedKeys().
bool anyForced(const UserDefaults& defaults);

}  // namespace ManagedSettings

// The note under settings that the organisation set.
inline constexpr const char* kManagedNoteText = "Set by your organization (managed settings)";

}  // namespace kn
