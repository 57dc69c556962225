#include "viewer/toolbar/toolbar_rules.h"

#include <string_view>

namespace kn {

bool refused(const Permissions& permissions, const std::string& key) {
    auto it = permissions.find(key);
    return it != permissions.end() && !it->second;
}

bool offered(const Permissions& permissions, const std::string& key) {
    auto it = permissions.find(key);
    return it != permissions.end() && it->second;
}

RemotePlatform remotePlatform(const std::optional<RemoteInfo>& info) {
    if (!info) return RemotePlatform::unknown;
    if (info->isWindows()) return RemotePlatform::windows;
    if (info->isMac()) return RemotePlatform::mac;
    return RemotePlatform::unknown;
}

bool saysWindows(const std::optional<RemoteInfo>& info) { return info && info->isWindows(); }

bool detailIsTrue(const std::optional<RemoteInfo>& info, const std::string& key) {
    if (!info) return false;
    auto it = info->details.find(key);
    if (it == info->details.end()) return false;
    const bool* b = it->second.boolean();
    return b && *b;
}

std::string deniedPermissionNames(const Permissions& permissions) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"control", "control"}, {"clipboard", "clipboard"}, {"files", "files"},       {"audio", "sound"},
        {"privacy", "privacy mode"}, {"terminal", "terminal"}, {"tunnel", "TCP tunnels"}};
    std::string out;
    for (const auto& [key, name] : kNames) {
        if (!refused(permissions, key)) continue;
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out;
}

std::string restartItemTitle(const std::optional<RemoteInfo>& info) {
    return saysWindows(info) ? "Restart Remote Computer…" : "Restart Remote Mac…";
}

RestartQuestion restartQuestion(const std::optional<RemoteInfo>& info, const Permissions& permissions,
                                bool hasAccessKey) {
    const bool win = saysWindows(info);
    RestartQuestion r;
    r.question.title = win ? "Restart the remote computer?" : "Restart the remote Mac?";
    std::vector<std::string> lines{win ? "Open documents may ask to be saved. Kestrelon reconnects when the computer is back."
                                       : "Open documents may ask to be saved. Kestrelon reconnects when the Mac is back."};
    if (!win && offered(permissions, "fileVault")) {
        lines.push_back("FileVault is on: after the restart, that Mac waits for a password before macOS starts. Until "
                        "someone types it there, nothing can connect, Kestrelon neither.");
    } else if (refused(permissions, "loginWindow")) {
        if (offered(permissions, "unattended") && hasAccessKey) {
            lines.push_back(
                win ? "After the restart nobody is signed in, and Kestrelon starts only once someone signs in – unless "
                      "access at the sign-in screen is on. You can turn it on first: the remote computer asks for "
                      "administrator rights on its screen."
                    : "After the restart nobody is signed in, and Kestrelon starts only once someone signs in – unless "
                      "access at the login window is on. You can turn it on first: that Mac asks for an administrator "
                      "password on its screen.");
            r.offer = true;
        } else {
            lines.push_back(win ? "After the restart, someone has to sign in there before you can reconnect."
                                : "After the restart, someone has to sign in on that Mac before you can reconnect.");
        }
    }
    if (refused(permissions, "autostart")) {
        lines.push_back(win ? "Kestrelon does not start at sign-in there yet: after the restart, someone has to open "
                              "Kestrelon there before you can reconnect."
                            : "Kestrelon does not start at login on that Mac yet: after the restart, someone has to "
                              "open Kestrelon there before you can reconnect.");
    }
    for (std::size_t i = 0; i < lines.size(); ++i) r.question.text += (i ? "\n\n" : "") + lines[i];
    r.question.buttons = r.offer ? std::vector<std::string>{"Turn On, Then Restart", "Restart Anyway", "Cancel"}
                                 : std::vector<std::string>{"Restart", "Cancel"};
    return r;
}

RestartAnswer answerRestart(const RestartQuestion& q, int button) {
    if (q.offer && button == 0) return RestartAnswer::loginWindowFirst;
    if ((q.offer && button == 1) || (!q.offer && button == 0)) return RestartAnswer::restart;
    return RestartAnswer::nothing;
}

SafeModeQuestion safeModeQuestion(const std::optional<RemoteInfo>& info) {
    SafeModeQuestion s;
    s.inSafeMode = detailIsTrue(info, "in_safe_mode");
    if (!s.inSafeMode) {
        s.question = {"Restart in Safe Mode?",
                      "Windows starts with basic drivers and its network only – to remove malware or a driver that "
                      "keeps it from starting. It asks for an administrator on that computer first – someone there "
                      "confirms. After the restart, someone signs in there (or you do, where access at the sign-in "
                      "screen is on); Kestrelon starts and reconnects. Restart Normally… brings it back.",
                      {"Restart in Safe Mode", "Cancel"}};
    } else {
        s.question = {"Restart normally?",
                      "Windows leaves Safe Mode and starts as usual. It asks for an administrator on that computer "
                      "first – someone there confirms. Kestrelon reconnects when the computer is back.",
                      {"Restart", "Cancel"}};
    }
    return s;
}

bool remoteBrowserSupported(const std::optional<RemoteInfo>& info) {
    if (!info) return false;
    return info->hasAppVersion(info->isWindows() ? "0.20.26" : "0.20.185");
}

ToolbarStyle toolbarStyle(const std::optional<std::string>& setting) {
    if (setting == "both") return ToolbarStyle::both;
    if (setting == "text") return ToolbarStyle::text;
    return ToolbarStyle::icons;
}

std::string soundHelp(bool micOn, bool customerMicOn, const Permissions& permissions) {
    if (micOn) return "Your microphone is on.";
    if (customerMicOn) return "The customer's microphone is on: you hear them.";
    if (refused(permissions, "sound"))
        return "The remote Mac can't send its sound: that needs macOS 13 or later on it (and not at the login window).";
    return "The remote computer's sound and your microphone";
}

std::string macroKeysLabel(const KeyMacro& macro) { return macro.label(); }

const std::vector<std::pair<std::string, std::string>>& annotationColors() {
    static const std::vector<std::pair<std::string, std::string>> colors{
        {"Red", "#ff3b30"}, {"Yellow", "#ffcc00"}, {"Green", "#34c759"}, {"Blue", "#0a84ff"}};
    return colors;
}

std::string title(AnnotationTool tool) {
    switch (tool) {
    case AnnotationTool::pen: return "Pen";
    case AnnotationTool::arrow: return "Arrow";
    case AnnotationTool::rectangle: return "Rectangle";
    case AnnotationTool::circle: return "Circle";
    case AnnotationTool::eraser: return "Eraser";
    }
    return {};
}

}  // namespace kn
