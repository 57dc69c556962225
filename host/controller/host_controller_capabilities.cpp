// What one session's viewer may do and what this host offers: the session's permissions with the
// host's facts and feature flags, sent as one "permissions" message.

#include "host/controller/host_controller.h"

namespace kn {

Json HostController::capabilities(const ControlledSession& session) const {
    const auto& p = session.permissions;
    Json m = Json::object();
    m["t"] = "permissions";
    m["control"] = session.allowControl;
    m["clipboard"] = p.clipboard;
    m["files"] = p.files;
    m["audio"] = p.audio;
    m["privacy"] = p.privacy;
    m["terminal"] = p.terminal;
    m["tunnel"] = p.tunnel;
    m["print"] = p.print;
    m["microphone"] = p.microphone;
    m["restart"] = p.restart;
    m["annotate"] = p.annotate;
    bool unattendedUsable = unattended_.isAvailable();
    bool agentInstalled = services_.loginWindowAgentInstalled && services_.loginWindowAgentInstalled();
    m["autostart"] = services_.startsAtLogin && services_.startsAtLogin();
    m["sound"] = capturer ? capturer->captureAudio : false;
    for (const char* flag : {"screenCodec", "pointerBy", "appSwitch", "spaces", "tileStore", "tileLedger", "pieceCodec",
                             "monitorWindows", "monitorVideo"})
        m[flag] = true;
    m["uplinkSlow"] = defaults_->boolean("uplinkSlow");
    m["unattended"] = unattendedUsable;
    m["loginWindow"] = atLoginWindow() || (agentInstalled && unattendedUsable);
    // Disk encryption that must be unlocked before the login window is not something this host sees.
    m["fileVault"] = false;
    for (const char* flag : {"updateCredentials", "authPrompt", "askFiles"}) m[flag] = true;
    m["atLoginWindow"] = atLoginWindow();
    m["screenLogin"] = true;
    m["userSessions"] = true;
    // Any program may read the X clipboard: nothing asks the person first.
    m["clipboardAccess"] = clipboardAccessSeen.value_or("allow");
    switch (session.mode) {
    case ControlledSession::Mode::screen:
        // Neither a virtual microphone nor a device camera is part of this program yet.
        m["deviceMic"] = false;
        m["deviceCamera"] = false;
        break;
    case ControlledSession::Mode::call:
        for (const char* flag : {"call", "camera", "share", "group", "hub", "backup"}) m[flag] = true;
        break;
    default: break;
    }
    return m;
}

void HostController::sendCapabilities(const std::shared_ptr<ControlledSession>& session) {
    if (!session) return;
    session->sendControl(capabilities(*session));
}

}  // namespace kn
