#pragma once
// Published values of a session that its toolbar, status card and panels read and that no other part of
// the controller holds: what the host reported about itself beyond the picture and the displays, and the
// drawing on its screen. The picture, the view, the displays, the sound and the statistics are read from
// the controller's own fields. The owners write these and call the controller's onChange with the
// field's name; the views only read them.

#include <optional>
#include <string>
#include <vector>

namespace kn {

struct ViewerPublished {
    struct RemoteApp {
        int pid = 0;
        std::string name;
        std::optional<std::string> icon;  // PNG bytes whose header was checked
    };

    bool viewOnly = false;
    bool measuringColor = false;
    bool videoLimited = false;  // the host's video encoder holds the picture below what was asked
    bool canAddVirtualMonitor = false;
    bool resolutionChangedHere = false;  // the host changed the shown display's mode in this session
    bool annotating = false;
    std::string annotationTool = "pen";
    std::string annotationColor = "#ff3b30";
    std::size_t strokeCount = 0;  // drawings on the remote screen now
    struct SharedTerminal {
        std::string key, owner;
        int number = 1;
    };
    std::vector<SharedTerminal> sharedTerminals;
    std::optional<std::vector<RemoteApp>> remoteApps;
    bool canLogInAtLoginWindow = false, canShareScreenAsUser = false;
    // What waits for a password on the remote side: "lock", "dialog", ...; none when nothing waits.
    std::optional<std::string> authPrompt;
};

}  // namespace kn
