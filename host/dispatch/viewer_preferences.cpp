#include "host/dispatch/viewer_preferences.h"

#include <set>

#include "platform/log/log.h"

namespace kn {

namespace {

bool flagOf(const Json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

void ViewerPreferences::setQualityMode(const Json& message) {
    auto mode = message.find("mode");
    std::string name = mode != message.end() && mode->is_string() ? mode->get<std::string>() : "balanced";
    if (parts_.applyQualityMode) parts_.applyQualityMode(name);
}

void ViewerPreferences::setWantsFlag(const ControlledSession& session, const Json& message, const char* key,
                                     bool Wishes::*flag, const std::function<void()>& followUp) {
    const bool on = flagOf(message, key);
    wishes_[session.id].*flag = on;
    if (parts_.controllerWish) return parts_.controllerWish(session, flag, on);
    if (followUp) followUp();
}

void ViewerPreferences::setWallpaperHidden(const ControlledSession& session, const Json& message) {
    const bool hides = flagOf(message, "on");
    wishes_[session.id].hidesWallpaper = hides;
    if (parts_.controllerWallpaper) return parts_.controllerWallpaper(session, hides);
    sessionsChanged();
}

void ViewerPreferences::sessionsChanged() {
    auto sessions = parts_.sessions ? parts_.sessions() : std::vector<std::shared_ptr<ControlledSession>>{};
    // Wishes of sessions that are gone go with them.
    std::set<std::string, std::less<>> live;
    bool hide = false;
    for (const auto& s : sessions) {
        if (!s) continue;
        live.insert(s->id);
        auto w = wishes_.find(s->id);
        if (w != wishes_.end() && w->second.hidesWallpaper && s->mode == ControlledSession::Mode::screen) hide = true;
    }
    std::erase_if(wishes_, [&live](const auto& entry) { return !live.contains(entry.first); });
    if (parts_.controllerWallpaper) return;  // the controller follows its own sessions
    if (hide == wallpaperHidden_) return;
    wallpaperHidden_ = hide;
    log::write("host", std::string("wallpaper ") + (hide ? "hidden" : "shown") + " in the picture");
    // The X capture takes the desktop as it is drawn, so hiding it always needs the cover.
    if (hide) {
        if (parts_.showDesktopCover) parts_.showDesktopCover();
    } else if (parts_.removeDesktopCover) {
        parts_.removeDesktopCover();
    }
    if (parts_.refreshCaptures) parts_.refreshCaptures();
}

ViewerPreferences::Wishes ViewerPreferences::wishes(const std::string& sessionID) const {
    auto it = wishes_.find(sessionID);
    return it == wishes_.end() ? Wishes{} : it->second;
}

void ViewerPreferences::install(ControlDispatcher& dispatcher) {
    dispatcher.on("quality", [this](const ControlCall& c) { setQualityMode(*c.message); });
    dispatcher.on("activity", [this](const ControlCall& c) {
        setWantsFlag(*c.session, *c.message, "on", &Wishes::activity, parts_.updateActivityReports);
    });
    dispatcher.on("follow", [this](const ControlCall& c) {
        setWantsFlag(*c.session, *c.message, "focus", &Wishes::focus, parts_.updateAudio);
    });
    dispatcher.on("hide-wallpaper", [this](const ControlCall& c) { setWallpaperHidden(*c.session, *c.message); });
}

}  // namespace kn
