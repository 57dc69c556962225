// What follows a change of the sessions: the customer's banner, the wallpaper cover, the cursor tracker,
// the time since the last session and the clean-up once the last one is gone.

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "host/controller/host_controller.h"
#include "platform/log/log.h"

namespace kn {

namespace {
using Mode = ControlledSession::Mode;

bool isExtra(const ControlledSession& session) { return session.extraOf.lock() != nullptr; }

// "Ada", "Ada and Bo", "Ada, Bo and Cy".
std::string joinNames(const std::vector<std::string>& names) {
    if (names.size() <= 1) return names.empty() ? std::string() : names[0];
    std::string out;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out + " and " + names.back();
}
}  // namespace

BannerState HostController::bannerState(const std::vector<std::shared_ptr<ControlledSession>>& list, bool inputBlocked,
                                        bool screenHidden) {
    std::vector<std::shared_ptr<ControlledSession>> shown;
    for (auto& s : list)
        if (s->mode != Mode::call && s->noticeNow().state == ControlledSession::Notice::shown) shown.push_back(s);
    BannerState state;
    if (shown.empty()) return state;
    std::vector<std::string> names;
    for (auto& s : shown)
        if (!isExtra(*s) && std::find(names.begin(), names.end(), s->technician.name) == names.end())
            names.push_back(s->technician.name);
    const bool one = names.size() <= 1;
    auto has = [&](auto test) { return std::any_of(shown.begin(), shown.end(), test); };
    state.viewing = has([](auto& s) { return s->mode == Mode::screen; });
    bool terminal = !state.viewing && has([](auto& s) { return s->mode == Mode::terminal; }) &&
                    !has([](auto& s) { return s->mode == Mode::files; });
    std::string prefix = has([](auto& s) { return s->recording; }) ? "\u25CF Recording \u00B7 " : "";
    state.highlight = !prefix.empty() || inputBlocked;
    const char* what;
    if (inputBlocked) what = " is working \u00B7 your input is paused (Esc \u00D73 to take over)";
    else if (state.viewing) what = one ? " is viewing your screen" : " are viewing your screen";
    else if (terminal) what = one ? " is working in a terminal" : " are working in a terminal";
    else if (has([](auto& s) { return !s->sendOffer; })) what = one ? " is exchanging files" : " are exchanging files";
    else what = one ? " is sending you files" : " are sending you files";
    state.text = prefix + joinNames(names) + what;
    state.avatars = technicianAvatars(shown);
    state.screenHidden = screenHidden;
    state.count = static_cast<int>(std::count_if(shown.begin(), shown.end(), [](auto& s) { return !isExtra(*s); }));
    return state;
}

void HostController::updateBanner() {
    auto state = bannerState(sessions, inputBlocked, screenHidden);
    if (state.text.empty()) {
        if (services_.hideBanner) services_.hideBanner();
    } else if (services_.showBanner) {
        services_.showBanner(state);
    }
}

void HostController::sessionsChanged() {
    // The time since the last session starts when the list becomes empty.
    if (sessions.empty() && (!lastSessionEnded || lastSessionHad)) lastSessionEnded = dispatch::now();
    lastSessionHad = !sessions.empty();
    applyWallpaperState();
    refreshPrivateNetworkSessions();
    activityFollowUp();
    // The sound, the customer's voice and the caret follow (updateAudio ends with the caret).
    updateAudio();
    // The cursor tracker follows the shown display and those of the extra windows.
    bool watching = std::any_of(sessions.begin(), sessions.end(), [](auto& s) { return s->mode == Mode::screen; });
    if (!cursor && watching && services_.makeCursorTracker) cursor = services_.makeCursorTracker();
    if (cursor) {
        if (watching) {
            followSessionDisplays();
            std::weak_ptr<bool> alive = alive_;
            cursor->send = [this, alive](const Json& message, display::DisplayID display) {
                if (alive.lock()) cursorChanged(message, static_cast<std::uint32_t>(display));
            };
            cursor->start();
        } else {
            cursor->stop();
        }
    }
    // Password prompts are watched while somebody watches the screen.
    if (!authPrompts) {
        authPrompts = std::make_unique<AuthPromptWatch>(services_.authPromptSources ? services_.authPromptSources()
                                                                                     : AuthPromptWatch::Sources{});
        std::weak_ptr<bool> alive = alive_;
        authPrompts->changed = [this, alive](const std::optional<std::string>& kind) {
            if (alive.lock()) reportAuthPrompt(kind);
        };
    }
    authPrompts->setActive(watching);
    sendChatPeople();
    // The call window opens with the first live call and closes with the last.
    refreshCallWindow();
    if (!sessions.empty()) {
        updateBanner();
    } else {
        if (screenHidden) {
            screenHidden = false;
            screenHiddenSnapshot = false;
            if (capturer) capturer->setHidden(false);
        }
        if (services_.hideBanner) services_.hideBanner();
        if (services_.releaseAllInput) services_.releaseAllInput();
    }
    changed();
}

void HostController::applyWallpaperState() {
    // The wallpaper stays out of the picture while a screen-watching session asks for it.
    bool hide = std::any_of(sessions.begin(), sessions.end(),
                            [](auto& s) { return s->mode == Mode::screen && s->hidesWallpaper; });
    if (hide == wallpaperHidden) return;
    wallpaperHidden = hide;
    log::write("host", fmt::format("wallpaper {} in the picture", hide ? "hidden" : "shown"));
    if (services_.coverWallpaper) services_.coverWallpaper(hide);
    refreshPictures({});
}

void HostController::reportAuthPrompt(const std::optional<std::string>& kind) {
    for (auto& s : sessions)
        if (s->mode == Mode::screen && s->connected && s->allowControl) s->sendControl(AuthPromptWatch::message(kind));
}

void HostController::followSessionDisplays() {
    // "Focus" fractions refer to the captured display, as the technicians see it.
    if (focus.running()) focus.displayID = displayID;
    if (!cursor) return;
    auto previous = cursor->otherDisplays;
    // Every display a screen session watches besides the captured one: the extra windows' and those
    // the sessions' own screen codecs show.
    std::set<display::DisplayID> others;
    for (auto& s : sessions)
        if (s->mode == Mode::screen && sessionDisplay(*s) != displayID) others.insert(sessionDisplay(*s));
    cursor->displayID = displayID;
    cursor->otherDisplays = std::move(others);
    cursor->resetForDisplays(previous);
}

void HostController::cursorChanged(const Json& message, std::uint32_t display) {
    if (screenHidden) return;
    for (auto& s : sessions) {
        if (s->mode != Mode::screen || !s->connected) continue;
        // The display the session watches: its own while that is active (0: all of them, with two or more),
        // else the captured one.
        if (sessionDisplay(*s) == display) s->sendPointer(message);
    }
}

void HostController::refreshPictures(std::function<void()> completion) {
    if (!completion) completion = [] {};
    if (capturer) capturer->refreshExcludedWindows(std::move(completion));
    else dispatch::mainQueue().async(std::move(completion));
}

double HostController::secondsSinceLastSession() const {
    if (!sessions.empty()) return 0;
    if (!lastSessionEnded) return std::numeric_limits<double>::infinity();
    return std::chrono::duration<double>(dispatch::now() - *lastSessionEnded).count();
}

}  // namespace kn
