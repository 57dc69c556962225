#include "viewer/toolbar/session_tools.h"

#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

std::string toolKey(SessionTool tool) {
    switch (tool) {
        case SessionTool::tunnels: return "tunnels";
        case SessionTool::vpn: return "vpn";
        case SessionTool::browser: return "browser";
        case SessionTool::health: return "health";
        case SessionTool::telnet: return "telnet";
        case SessionTool::mail: return "mail";
    }
    return {};
}

std::string toolTitle(SessionTool tool) {
    switch (tool) {
        case SessionTool::tunnels: return "TCP Tunnels";
        case SessionTool::vpn: return "Private Network (VPN, beta)";
        case SessionTool::browser: return "Remote Web Browser";
        case SessionTool::health: return "Health Check";
        case SessionTool::telnet: return "Telnet";
        case SessionTool::mail: return "Email Check";
    }
    return {};
}

std::string toolWindowTitle(const std::string& label, SessionTool tool) { return label + " — " + toolTitle(tool); }

SessionTools& SessionTools::shared() {
    static SessionTools tools;
    return tools;
}

std::set<std::string>* SessionTools::keysOf(const ViewerController& viewer) {
    auto it = open_.find(&viewer);
    if (it == open_.end()) return nullptr;
    if (it->second.viewer.lock().get() != &viewer) {
        open_.erase(it);  // another viewer had this address
        return nullptr;
    }
    return &it->second.keys;
}

void SessionTools::toolOpened(ViewerController& viewer, const std::string& key) {
    if (auto* keys = keysOf(viewer)) keys->insert(key);
    else open_[&viewer] = {viewer.weak_from_this(), {key}};
}

bool SessionTools::hasOpenTools(const ViewerController& viewer) {
    auto* keys = keysOf(viewer);
    return keys && !keys->empty();
}

void SessionTools::toolClosed(ViewerController& viewer, const std::string& key) {
    if (auto* keys = keysOf(viewer)) {
        keys->erase(key);
        if (!keys->empty()) return;
        open_.erase(&viewer);
    }
    if (!viewer.features.hidesWindow) return;
    log::write("tools", "the session only for them ends (" + key + ")");
    viewer.endSession("Disconnected.", "technician-ended");
    if (closeSessionWindow) closeSessionWindow(viewer);
}

bool sessionReady(const ViewerController& v) {
    return v.session.phase.kind == ViewerController::Phase::Kind::connected && !v.session.remotePermissions.empty() &&
           v.session.remoteInfo.has_value();
}

ToolWindowStep toolWindowStep(const ViewerController* v, bool showsTool, bool isWindows, const std::string& label) {
    using Kind = ToolWindowStep::Kind;
    using Phase = ViewerController::Phase::Kind;
    if (!v) return {Kind::close, {}, false};
    ToolWindowStep step;
    step.revealSessionWindow = v->connect.twoFactorPrompt.has_value();
    switch (v->session.phase.kind) {
        case Phase::waitingForConsent:
            if (!showsTool) {
                step.kind = Kind::progress;
                step.text = isWindows ? "Waiting for someone at that computer to allow it."
                                      : "Waiting for someone at that Mac to allow it.";
            }
            break;
        case Phase::connecting:
        case Phase::connected:
            if (showsTool) break;
            if (sessionReady(*v)) step.kind = Kind::showTool;
            else {
                step.kind = Kind::progress;
                step.text = "Connecting to " + label + "…";
            }
            break;
        case Phase::reconnecting: break;
        case Phase::ended:
            step.kind = Kind::problem;
            step.text = v->session.phase.endText;
            step.revealSessionWindow = step.revealSessionWindow || v->connect.needsPassword;
            break;
    }
    return step;
}

std::optional<std::string> toolRefusal(const ViewerController& v, SessionTool tool, bool isWindows) {
    const auto& perms = v.session.remotePermissions;
    auto allowed = [&](const char* name) {
        auto it = perms.find(name);
        return it == perms.end() || it->second;
    };
    const bool control = allowed("control");
    static const std::string refusal = "That computer doesn't allow this for your session.";
    switch (tool) {
        case SessionTool::tunnels:
            if (!(control && allowed("tunnel"))) return refusal;
            return std::nullopt;
        case SessionTool::vpn:
        case SessionTool::health: return std::nullopt;
        case SessionTool::browser: {
            if (!control) return refusal;
            const auto& info = v.session.remoteInfo;
            if (info && info->hasAppVersion(info->isWindows() ? "0.20.26" : "0.20.185")) return std::nullopt;
            return isWindows ? "The browser through that computer needs a newer Kestrelon there."
                             : "The browser through that Mac needs a newer Kestrelon there.";
        }
        case SessionTool::telnet:
        case SessionTool::mail:
            if (!control) return refusal;
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kn
