#pragma once
// The small rules every toolbar menu and panel shares: how a permission reads, which platform the remote
// computer is, the texts that name refused permissions, the restart questions and the label style.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/remote_info.h"
#include "viewer/toolbar/toolbar_hooks.h"

namespace kn {

using Permissions = std::map<std::string, bool>;

// Present and false.
bool refused(const Permissions& permissions, const std::string& key);
// Present and true.
bool offered(const Permissions& permissions, const std::string& key);

enum class RemotePlatform { mac, windows, unknown };
RemotePlatform remotePlatform(const std::optional<RemoteInfo>& info);
bool saysWindows(const std::optional<RemoteInfo>& info);
// A detail that counts only as a JSON Boolean true.
bool detailIsTrue(const std::optional<RemoteInfo>& info, const std::string& key);

// The customer's refusals as one line ("sound, privacy mode"); empty without any.
std::string deniedPermissionNames(const Permissions& permissions);

std::string restartItemTitle(const std::optional<RemoteInfo>& info);

// The restart confirmation and what its buttons mean.
struct RestartQuestion {
    ToolbarQuestion question;
    bool offer = false;  // the first button turns login-window access on, then restarts
};
RestartQuestion restartQuestion(const std::optional<RemoteInfo>& info, const Permissions& permissions,
                                bool hasAccessKey);
// What the restart question's answer (the button's index, -1 dismissed) asks for.
enum class RestartAnswer { nothing, restart, loginWindowFirst };
RestartAnswer answerRestart(const RestartQuestion& q, int button);

struct SafeModeQuestion {
    ToolbarQuestion question;
    bool inSafeMode = false;
};
SafeModeQuestion safeModeQuestion(const std::optional<RemoteInfo>& info);

// Whether the remote computer runs a version with the remote web browser.
bool remoteBrowserSupported(const std::optional<RemoteInfo>& info);

// The label style of the session toolbar from "sessionToolbarStyle".
enum class ToolbarStyle { icons, text, both };
ToolbarStyle toolbarStyle(const std::optional<std::string>& setting);

// The help text of the sound part.
std::string soundHelp(bool micOn, bool customerMicOn, const Permissions& permissions);

// The shortcut hint of a key macro: the modifier symbols in the order ⌃ ⌥ ⇧ ⌘ and the key's name;
// empty without a code.
std::string macroKeysLabel(const KeyMacro& macro);

// The drawing colours as (name, hex) and the tools' names.
const std::vector<std::pair<std::string, std::string>>& annotationColors();
enum class AnnotationTool { pen, arrow, rectangle, circle, eraser };
std::string title(AnnotationTool tool);

}  // namespace kn
