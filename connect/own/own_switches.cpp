#include "connect/own/own_switches.h"

#include "connect/network_reach.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"
#include "platform/notify/notification_center.h"

namespace kn {

OwnSwitches::OwnSwitches(UserDefaults& defaults, NotificationCenter& center) : defaults_(defaults), center_(center) {}

OwnSwitches& OwnSwitches::shared() {
    static auto* switches = new OwnSwitches(UserDefaults::standard(), NotificationCenter::shared());
    return *switches;
}

void OwnSwitches::load() {
    std::call_once(loaded_, [this] { serverOff_ = defaults_.boolean("ownLinkServerOff"); });
}

bool OwnSwitches::userSetSwitch() const { return defaults_.object("ownTransportSwitch").has_value(); }

bool OwnSwitches::ownTransportSetting() const {
    if (userSetSwitch()) return defaults_.boolean("ownTransportSwitch");
    return defaults_.boolean("receiveBetaUpdates");
}

bool OwnSwitches::ownLinkServerOff() {
    load();
    return serverOff_;
}

bool OwnSwitches::ownTransportWanted(bool peerRestricted, bool peerRollout, bool peerTakesOver) {
    bool off = ownLinkServerOff();
    if (ownTransportSetting()) return !off;
    if (off || userSetSwitch()) return false;
    bool restricted;
    {
        std::lock_guard g(reachLock());
        restricted = reachFlags().udpRestricted;
    }
    if (peerRestricted || restricted) return true;
    return (peerRollout || (serverOwnOn && serverOwnOn())) && !peerTakesOver;
}

void OwnSwitches::setOwnLinkServerOff(bool off) {
    load();
    {
        std::lock_guard g(mutex_);
        if (serverOff_ == off) return;
        serverOff_ = off;
        log::line(std::string("Kestrelon: the server ") + (off ? "turned off" : "allows again") +
                  " the new connection");
        if (off)
            (void)defaults_.set("ownLinkServerOff", true);
        else
            (void)defaults_.remove("ownLinkServerOff");
    }
    center_.post("Kestrelon.ownLinkServerOff");
}

void OwnSwitches::listenToServer(ServerAnswerHooks& hooks) {
    hooks.setOwnLinkServerOff = [this](bool off) { setOwnLinkServerOff(off); };
}

int ownPathCode(const std::string& outcome) {
    if (outcome == "direct" || outcome == "relay" || outcome == "tunnel") return 3;
    if (outcome == "trying") return 0;
    if (outcome == "failed") return 1;
    return 2;
}

}  // namespace kn
