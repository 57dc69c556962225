#pragma once
// Preferences a technician's viewer sets for the session or for all sessions: the quality mode, the
// wishes for activity reports and following the caret, and hiding the desktop picture. Main queue only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/dispatch/control_dispatcher.h"

namespace kn {

class ViewerPreferences {
public:
    struct Wishes {
        bool activity = false, focus = false, hidesWallpaper = false;
    };
    struct Parts {
        // The controller's sessions, in list order.
        std::function<std::vector<std::shared_ptr<ControlledSession>>()> sessions;
        // Applies a quality mode by name (a name that is no preset changes nothing).
        std::function<void(const std::string& mode)> applyQualityMode;
        std::function<void()> updateActivityReports;
        std::function<void()> updateAudio;  // also starts or stops following the caret
        // The desktop cover that hides the desktop picture, and the captures taking the change up.
        std::function<void()> showDesktopCover, removeDesktopCover, refreshCaptures;
        // Where the controller keeps the wallpaper's state: stores the session's wish and applies the state.
        // When given, the controller alone decides, covers and logs; the three above go unused.
        std::function<void(const ControlledSession&, bool hides)> controllerWallpaper;
        // Where the controller keeps the activity and follow wishes on its sessions: stores the wish and
        // runs the controller's follow-up. When given, the two follow-ups above go unused.
        std::function<void(const ControlledSession&, bool Wishes::*flag, bool on)> controllerWish;
    };

    explicit ViewerPreferences(Parts parts) : parts_(std::move(parts)) {}

    void setQualityMode(const Json& message);
    void setWantsFlag(const ControlledSession& session, const Json& message, const char* key, bool Wishes::*flag,
                      const std::function<void()>& followUp);
    void setWallpaperHidden(const ControlledSession& session, const Json& message);
    // Recomputes whether the wallpaper is hidden (also when the controller's sessions change).
    void sessionsChanged();

    Wishes wishes(const std::string& sessionID) const;
    bool wallpaperHidden() const { return wallpaperHidden_; }

    void install(ControlDispatcher& dispatcher);

private:
    Parts parts_;
    std::map<std::string, Wishes, std::less<>> wishes_;  // by session ID, only of the controller's sessions
    bool wallpaperHidden_ = false;
};

}  // namespace kn
