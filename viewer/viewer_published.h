#pragma once
// Published values of a session that its toolbar, status card and panels read, kept here until the
// parts that own them (the picture path, the media, the monitors) publish their own. The owners write
// them and call the controller's onChange with the field's name; the views only read them.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/json.h"

namespace kn {

struct ViewerPublished {
    enum class ViewMode { fit, fill, original };
    // One resolution mode the host reported for the display shown.
    struct RemoteMode {
        std::string modeID;
        std::string key;
        int w = 0, h = 0;    // points
        int pw = 0, ph = 0;  // pixels
        bool hiDPI = false;
        double hz = 0;
    };
    struct RemoteApp {
        int pid = 0;
        std::string name;
        std::optional<std::string> icon;  // PNG bytes whose header was checked
    };

    bool viewOnly = false;
    bool showTileUpdates = false;
    bool screenCodec = false;  // the own screen codec carries the picture
    bool measuringColor = false;
    bool pieceCodingOn = false;
    std::string quality = "quality";
    std::string colorMode = "full";
    double resolution = 2.0;
    std::optional<double> resolutionPicked;
    std::vector<std::pair<std::string, double>> resolutionChoices{
        {"Retina", 2.0}, {"1.5×", 1.5}, {"Standard", 1.0}, {"Low", 0.5}};
    bool hideWallpaper = false;
    ViewMode viewMode = ViewMode::fit;
    double zoom = 1.0;
    unsigned codecReduction = 0;  // 1 slow connection, 2 remote computer busy, 4 window size
    bool videoLimited = false;
    bool relayLowersResolution = false;
    std::string relayResolutionLabel;
    bool canAddVirtualMonitor = false;
    std::optional<std::string> virtualMonitorToRemove;
    bool canOpenMonitorWindows = false;
    std::string currentDisplay = "0";
    std::vector<RemoteMode> remoteModes;
    std::optional<std::string> currentModeKey;
    bool resolutionChangedHere = false;
    bool fittingByItself = true;
    bool syncAnswered = false, syncHeard = false;
    double syncOutputDelay = 0;
    bool annotating = false;
    std::string annotationTool = "pen";
    std::string annotationColor = "#ff3b30";
    std::size_t strokeCount = 0;  // drawings on the remote screen now
    struct SharedTerminal {
        std::string key, owner;
        int number = 1;
    };
    std::vector<SharedTerminal> sharedTerminals;
    bool vpnOn = false;
    std::string statsText;  // the connection's figures, one per line, renewed every second
    bool micOn = false;
    std::optional<std::vector<RemoteApp>> remoteApps;
    bool canLogInAtLoginWindow = false, canShareScreenAsUser = false;
    Json displays = Json::array();  // the host's monitor descriptions, in its order
    // What waits for a password on the remote side: "lock", "dialog", ...; none when nothing waits.
    std::optional<std::string> authPrompt;
};

}  // namespace kn
