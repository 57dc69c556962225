// Who may control this computer and what each session may do: the organisation's limits on every
// written value, and everything on the controller that follows the values.

#include "app/settings/access_settings.h"
#include "host/controller/host_controller.h"
#include "platform/log/log.h"

namespace kn {

SessionPermissions HostController::clampPermissions(const UserDefaults& defaults, SessionPermissions p) {
    using namespace ManagedSettings;
    auto limit = [&](bool& field, Feature feature) {
        if (!managedValue(defaults, feature)) field = false;
    };
    limit(p.control, remoteControl);
    limit(p.clipboard, clipboard);
    limit(p.files, fileTransfer);
    limit(p.audio, sound);
    limit(p.terminal, terminal);
    limit(p.tunnel, tcpTunnels);
    limit(p.print, printing);
    limit(p.microphone, microphone);
    return p;
}

bool HostController::controlForbidden(const UserDefaults& defaults, ControlledSession::Mode mode) {
    return mode == ControlledSession::Mode::screen &&
           !ManagedSettings::managedValue(defaults, ManagedSettings::remoteControl);
}

void HostController::applyControlPermission() {
    for (auto& s : sessions) {
        auto main = s->extraOf.lock();
        if (!main || main->allowControl == s->allowControl) continue;
        s->allowControl = main->allowControl;
        s->allowControlChanged();
    }
    bool injecting = std::any_of(sessions.begin(), sessions.end(), [](auto& s) {
        return s->mode == ControlledSession::Mode::screen && s->allowControl;
    });
    if (services_.setInputEnabled) services_.setInputEnabled(injecting);
    // A session that may control now waits for the grant to post input where the system wants one.
    for (auto& s : std::vector(sessions))
        if (s->connected) askControlPermission(s);
    for (auto& s : std::vector(sessions)) endPrivateNetworkWithPermission(s);
    // A session that lost control no longer keeps the curtain up or the keyboard held.
    if (privacyActive || blockWanted_) applyPrivacyState();
    changed();
}

void HostController::endPrivateNetworkWithPermission(const std::shared_ptr<ControlledSession>& session) {
    // A network opened by the session's permission goes with it; one the customer agreed to stays.
    if (!session->vpn.link || !session->vpn.byPermission || (session->permissions.tunnel && session->allowControl)) return;
    log::write("VPN", "private network ended with the permission");
    stopPrivateNetwork(session, true);
}

void HostController::applyPermissions(const std::shared_ptr<ControlledSession>& session) {
    for (auto& s : sessions) {
        if (s->extraOf.lock() != session || s->permissions == session->permissions) continue;
        s->permissions = session->permissions;
        s->permissionsChanged();
    }
    if (!session->permissions.terminal || !session->allowControl) closeTerminals(session);
    endPrivateNetworkWithPermission(session);
    // Without the privacy permission its wishes for privacy mode and blocking go.
    if (!session->permissions.privacy) session->wantsPrivacy = session->wantsBlockInput = false;
    if (privacyActive || blockWanted_) applyPrivacyState();
    sendTerminalList();
    if (session->connected) sendCapabilities(session);
}

}  // namespace kn
