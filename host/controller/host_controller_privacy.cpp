// The customer's hidden screen, and the technician's privacy mode and input blocking with the take-over
// by three Escapes at this computer.

#include <algorithm>

#include <fmt/format.h>

#include "app/foundation/feature_usage.h"
#include "app/foundation/remote_info.h"
#include "host/controller/host_controller.h"
#include "platform/log/log.h"

namespace kn {

namespace {
using Mode = ControlledSession::Mode;
}

void HostController::setScreenHidden(bool on) {
    // The screen can be hidden only while somebody is connected.
    bool target = on && !sessions.empty();
    if (target == screenHidden) return;
    if (target) countFeature(Feature::customerHidScreen);
    screenHidden = target;
    screenHiddenSnapshot = target;
    if (capturer) capturer->setHidden(target);
    for (auto& s : sessions) s->setScreenHidden(target);
    if (target && services_.releaseAllInput) services_.releaseAllInput();
    for (auto& s : sessions)
        if (s->mode == Mode::screen && s->connected) s->sendControl({{"t", "privacy"}, {"on", target}});
    // Shown again: the cursor goes out afresh.
    if (!target && cursor) cursor->forget();
    sessionsChanged();
}

void HostController::applyPrivacyState() {
    std::vector<std::shared_ptr<ControlledSession>> controlling;
    for (auto& s : sessions)
        if (s->connected && s->mode == Mode::screen && s->allowControl) controlling.push_back(s);
    auto wanting = std::find_if(controlling.begin(), controlling.end(), [](auto& s) { return s->wantsPrivacy; });
    bool privacy = wanting != controlling.end();
    bool blocking = privacy || std::any_of(controlling.begin(), controlling.end(), [](auto& s) { return s->wantsBlockInput; });
    bool noted = privacy != privacyActive || blocking != blockWanted_;
    if (noted)
        log::write("host", fmt::format("privacy mode {}, input blocked {}", privacy ? "on" : "off", blocking ? "yes" : "no"));
    if (privacy != privacyActive) {
        privacyActive = privacy;
        if (privacy) {
            std::string name = (*wanting)->technician.displayName();
            if (services_.showCurtain) services_.showCurtain(name.empty() ? "Your IT support" : name);
            if (services_.muteOutput) services_.muteOutput();
        } else {
            if (services_.hideCurtain) services_.hideCurtain();
            if (services_.restoreOutput) services_.restoreOutput();
        }
    }
    if (blocking != blockWanted_) {
        blockWanted_ = blocking;
        if (blocking) {
            // Only a block that really holds the devices is reported as one.
            inputBlocked = services_.startBlockingInput && services_.startBlockingInput();
        } else {
            if (services_.stopBlockingInput) services_.stopBlockingInput();
            inputBlocked = false;
        }
    }
    for (auto& s : sessions)
        if (s->connected)
            s->sendControl({{"t", "privacy-state"}, {"privacy", privacyActive}, {"block", inputBlocked}, {"viewonly", s->viewOnlyNow()}});
    if (noted) sessionsChanged();
}

void HostController::takeBackControl() {
    for (auto& s : sessions) s->wantsPrivacy = s->wantsBlockInput = false;
    applyPrivacyState();
    const std::string name = chatName();
    for (auto& s : sessions)
        if (s->connected && s->noticeNow().state == ControlledSession::Notice::shown)
            s->sendControl({{"t", "chat"}, {"text", "(I took back control of the keyboard and mouse.)"}, {"name", name}, {"role", "customer"}});
}

std::string HostController::chatName() const {
    // The user of this computer does not change while the program runs.
    static const std::string name = [] {
        auto info = RemoteInfo::local();
        return info.user.empty() ? info.account : info.user;
    }();
    return name;
}

}  // namespace kn
