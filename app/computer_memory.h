#pragma once
// What the viewer remembers per remote computer, kept in the session settings: the picture kind chosen,
// whether the computer's link is slow, and the first picture's link rate.

#include <optional>
#include <string>

#include "platform/defaults/user_defaults.h"
#include "viewer/viewer_services.h"

namespace kn {

class SettingsComputerMemory final : public ComputerMemory {
public:
    explicit SettingsComputerMemory(UserDefaults& defaults) : defaults_(defaults) {}

    std::optional<std::string> picture(const std::string& remoteID) const override;
    // A kind the settings do not know is not stored.
    void setPicture(const std::string& remoteID, const std::string& kind) override;
    bool slowLink(const std::string& remoteID) const override;
    void setSlowLink(bool slow, const std::string& remoteID) override;
    double linkRate(const std::string& remoteID) const override;
    void setLinkRate(double kbps, const std::string& remoteID) override;

private:
    UserDefaults& defaults_;
};

}  // namespace kn
