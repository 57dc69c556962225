#pragma once
// How a session window sizes itself to the remote picture: the room the screen offers, the frame that
// shows the picture no larger than the room or the remote display's own size, and when the technician's
// own size wins for good. Plain values; the window applies the frame. Rectangles have their origin at the
// bottom left of the screen area, as the fitting rule is written.

#include <optional>
#include <string>

#include "platform/base/json.h"
#include "viewer/screen/remote_screen_geometry.h"

namespace kn {

struct FitRequest {
    double width = 0;   // remote picture in pixels
    double height = 0;
    ViewRect visible;   // the screen's visible frame
    double chrome = 0;  // window frame height less the screen view's height (title bar, toolbar)
    std::string currentDisplay = "0";
    Json displays = Json::array();  // the viewer's display records ("id", "x", "y", "w", "h")
    bool fullScreen = false;
    int tabCount = 1;
};

// The room for the picture outside full screen: the visible width, and its height less the chrome.
ViewSize pictureRoom(const ViewRect& visible, double chrome);

// The remote display's width in points: the union of the current display's records ("0": all of them),
// or the pixel width (halved above 3000) when the records give nothing.
double remoteDisplayPoints(const Json& displays, const std::string& currentDisplay, double pixelWidth);

class SessionWindowSizing {
public:
    // A resize this long after the window was asked for a frame still counts as the answer.
    static constexpr double kAnswerWindow = 1.0;

    // The frame to give the window, or none when it keeps its own.
    std::optional<ViewRect> fitToRemote(const FitRequest& request, double now);
    // Every resize of the window with its new size. X answers a frame asked for later, so a resize counts
    // as the technician's only when it is neither the size asked for nor within the answer window.
    void windowResized(ViewSize size, double now);
    // The controller itself asks the window for this size (its first size, or a fitted frame in the
    // window's own measure).
    void asked(ViewSize size, double now) {
        asked_ = size;
        askedAt_ = now;
    }
    bool userSized() const { return userSized_; }

private:
    bool userSized_ = false;
    std::optional<double> fittedAspect_;
    std::optional<std::string> fittedDisplay_;
    std::optional<ViewSize> asked_;
    double askedAt_ = 0;
};

// What closing the session window does: hide it while the session keeps tool windows open, else end the
// session ("technician-ended") and close.
enum class CloseOutcome { hideForTools, endSession };
CloseOutcome closeOutcome(bool sessionEnded, bool monitorOfAnother, bool hasOpenTools);
inline constexpr const char* kTechnicianEnded = "technician-ended";

}  // namespace kn
