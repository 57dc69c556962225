#include "app/computer_memory.h"

#include "app/settings/session_settings.h"

namespace kn {

std::optional<std::string> SettingsComputerMemory::picture(const std::string& remoteID) const {
    return SessionSettings::rawValue(SessionSettings::picture(defaults_, remoteID));
}

void SettingsComputerMemory::setPicture(const std::string& remoteID, const std::string& kind) {
    if (auto picture = SessionSettings::pictureFrom(kind)) SessionSettings::setPicture(defaults_, *picture, remoteID);
}

bool SettingsComputerMemory::slowLink(const std::string& remoteID) const {
    return SessionSettings::slowLink(defaults_, remoteID);
}

void SettingsComputerMemory::setSlowLink(bool slow, const std::string& remoteID) {
    SessionSettings::setSlowLink(defaults_, slow, remoteID);
}

double SettingsComputerMemory::linkRate(const std::string& remoteID) const {
    return static_cast<double>(SessionSettings::linkRate(defaults_, remoteID).value_or(0));
}

void SettingsComputerMemory::setLinkRate(double kbps, const std::string& remoteID) {
    SessionSettings::setLinkRate(defaults_, kbps, remoteID);
}

}  // namespace kn
