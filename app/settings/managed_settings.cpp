#include "app/settings/managed_settings.h"

#include <mutex>

namespace kn {

namespace {
std::mutex updaterMutex;
UpdaterKeys& storedUpdaterKeys() {
    static UpdaterKeys keys;
    return keys;
}
}  // namespace

const UpdaterKeys& updaterKeys() {
    std::lock_guard lock(updaterMutex);
    return storedUpdaterKeys();
}

void setUpdaterKeys(UpdaterKeys keys) {
    std::lock_guard lock(updaterMutex);
    storedUpdaterKeys() = std::move(keys);
}

namespace ManagedSettings {

namespace {
constexpr const char* kFeatureKeys[] = {"allowRemoteControl", "allowClipboard",      "allowFileTransfer",
                                        "allowSound",         "allowTerminal",       "allowTCPTunnels",
                                        "allowPrinting",      "allowMicrophone",     "allowUnattendedAccess",
                                        "allowLANConnections"};
}  // namespace

const char* featureKey(Feature feature) {
    int i = static_cast<int>(feature);
    return i >= 0 && i < 10 ? kFeatureKeys[i] : "";
}

std::optional<Feature> featureFromKey(std::string_view key) {
    for (Feature f : allFeatures)
        if (key == kFeatureKeys[f]) return f;
    return std::nullopt;
}

bool managedValue(const UserDefaults& defaults, Feature feature) {
    std::string key = featureKey(feature);
    if (key.empty() || !defaults.isForced(key)) return true;
    auto value = defaults.object(key);
    return !(value && value->is_boolean() && !value->get<bool>());
}

const std::vector<std::string>& managedKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k(std::begin(kFeatureKeys), std::end(kFeatureKeys));
        for (const char* key : {"allowPrivateNetwork", "allowNetworkAccess", "accessMode", "accessAllowlist",
                                "accessBlocklist", "allowedTeamDomains", "lockOnSessionEnd", "showMenuBarItem",
                                "startHiddenAtLogin", "logIncomingSessions", "printJobsWithoutAsking", "tunnelScope",
                                "lanMode", "lanVisible", "lanKnownTechniciansOnly"})
            k.emplace_back(key);
        k.push_back(updaterKeys().automaticCheck);
        k.push_back(updaterKeys().automaticInstall);
        k.emplace_back("shareUsageCounts");
        return k;
    }();
    return keys;
}

bool anyForced(const UserDefaults& defaults) {
    for (const auto& key : managedKeys())
        if (defaults.isForced(key)) return true;
    return false;
}

}  // namespace ManagedSettings
}  // namespace kn
