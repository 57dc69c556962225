#include "app/host_parts.h"

#include <unistd.h>

#include <limits>

#include "app/foundation/process_arguments.h"
#include "host/banner/session_indicator.h"
#include "host/banner/ui/indicator_views.h"
#include "host/controller/ui/desktop_cover.h"
#include "host/dispatch/system_answers.h"
#include "host/permissions/ui/curtain_view.h"
#include "picture/capture/screen_capturer.h"
#include "platform/audio/output_mute.h"
#include "platform/desktop/system_abilities.h"
#include "platform/input/local_grab.h"
#include "platform/log/log.h"
#include "platform/pam/accounts.h"
#include "platform/paths/paths.h"
#include "platform/power/idle_time.h"

namespace kn {

namespace {

std::shared_ptr<LocalCover> makeCover() {
    PrivacyCurtain::Capture capture;
    // The curtain's windows stay out of every capture, so the technician keeps seeing the screen.
    capture.hide = [](std::int64_t window) { ScreenCapturer::addHiddenWindow(window); };
    capture.unhide = [](std::int64_t window) { ScreenCapturer::removeHiddenWindow(window); };
    capture.refresh = [](std::function<void()> done) {
        if (auto* h = HostController::current()) h->refreshPictures(std::move(done));
        else dispatch::mainQueue().async(std::move(done));
    };
    LocalCover::Parts parts;
    parts.curtain = std::make_shared<PrivacyCurtain>(ui::curtainWindows(), std::move(capture));
    parts.blocker = std::make_shared<LocalInputBlocker>(std::make_unique<input::X11InputGrab>());
    parts.makePrompt = [](const std::string& code, bool userMayUnlock, const std::string& technician) {
        return LockPrompt::make(code, userMayUnlock, technician, pam::systemAccounts(), ::getuid());
    };
    parts.takeBackControl = [] {
        if (auto* h = HostController::current()) h->takeBackControl();
    };
    return LocalCover::make(std::move(parts));
}

std::shared_ptr<SessionIndicator> makeBanner() {
    static std::shared_ptr<SessionIndicator> indicator;
    indicator = SessionIndicator::make({[] { return desktopScreens(); },
                                        [] { return indicatorPanelMaker(indicator)(); }, [] { return false; }});
    indicator->onEnd = [] {
        auto* h = HostController::current();
        if (!h) return;
        for (auto& s : std::vector(h->sessions)) h->endSession(s, true, std::nullopt, std::nullopt, true);
    };
    indicator->onToggleHidden = [] {
        if (auto* h = HostController::current()) h->setScreenHidden(!h->screenHidden);
    };
    return indicator;
}

double secondsNow() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

}  // namespace

std::shared_ptr<LocalCover> fillHostParts(HostController::Services& services, InputInjector* injector,
                                          clipboard::Clipboard* board) {
    static std::shared_ptr<LocalCover> cover = makeCover();
    usePrivacyCover(services, cover);
    fillHostSound(services);
    static std::shared_ptr<SessionIndicator> banner = makeBanner();
    services.showBanner = [](const BannerState& b) {
        banner->update(b.text, b.avatars, b.screenHidden, b.viewing, b.count, b.highlight);
    };
    services.hideBanner = [] { banner->hide(); };
    // Privacy mode mutes this computer's sound; the former state is kept in a file, so that a mute left
    // by a killed process is given back at the next start. PulseAudio is asked off the main queue.
    static auto sound = dispatch::makeSerialQueue("kestrelon.output-mute");
    static const auto record = paths::applicationSupport() / "OutputMute.txt";
    sound->async([] { (void)audio::restoreOutput(record); });
    services.muteOutput = [] {
        sound->async([] {
            if (auto done = audio::muteOutput(record); !done)
                log::write("host", "the sound could not be muted (" + done.error().message + ")");
        });
    };
    services.restoreOutput = [] { sound->async([] { (void)audio::restoreOutput(record); }); };
    if (injector) {
        services.inputSessionEnded = [injector](const std::string& sid) { injector->sessionEnded(sid); };
        services.releaseAllInput = [injector] { injector->releaseAll(); };
    }
    services.secondsSinceRemoteInput = [] {
        double at = lastRemoteInput();
        return at > 0 ? secondsNow() - at : std::numeric_limits<double>::infinity();
    };
    services.localIdleSeconds = [] { return power::idleSeconds().value_or(std::numeric_limits<double>::infinity()); };
    services.lockScreen = [] { lockScreenNow(); };
    // This computer's health values: a few files of /proc and the start-up disk's figures, quick to read.
    services.readHealth = [] { return hostside::DeviceHealth::current(system::SystemInfo()).message(); };
    if (board) {
        services.clipboardCountNow = [board] { return board->changeCount(); };
        services.clearClipboard = [board] { board->clear(); };
    }
    // The covers hide the wallpaper: a capture that left desktop windows out would leave them out too.
    services.coverWallpaper = [](bool hidden) {
        if (hidden) ui::DesktopCover::shared().cover();
        else ui::DesktopCover::shared().uncover();
    };
    // What the display allows: read (it opens) and input posted (XTEST).
    services.screenCaptureWorks = [] { return desktop::screenCanBeRead(); };
    services.inputCanBePosted = [] { return desktop::inputCanBePosted(); };
    // The locked screen through logind; dialogs need the accessibility bus, which is not read here.
    services.authPromptSources = [] { return AuthPromptWatch::thisComputer(); };
    services.keptPassesFile = [] { return paths::applicationSupport() / "PassesAfterUpdate.json"; };
    // Session figures the server has not had yet, kept across a restart; the login-window copy keeps none.
    if (!isLoginWindowAgent()) services.pendingFiguresFile = [] { return paths::applicationSupport() / "Pending Figures.json"; };
    services.makeCursorTracker = [] {
        auto tracker = CursorTracker::make();
        tracker->loginWindowAgent = isLoginWindowAgent();
        tracker->lastInjectedPoint = []() -> std::optional<display::Point> {
            auto p = lastInjectedPoint();
            if (!p) return std::nullopt;
            return display::Point{p->x, p->y};
        };
        return tracker;
    };
    return cover;
}

void waitForHostFarewells(AppHooks& hooks) {
    auto before = hooks.waitBeforeQuit;
    hooks.waitBeforeQuit = [before](QuitReason reason, std::function<void()> done) {
        // Each waiting part holds the count; the last to leave answers the quit.
        struct Count {
            int held = 1;
            std::function<void()> done;
            void leave() {
                if (--held == 0 && done) std::exchange(done, nullptr)();
            }
        };
        auto count = std::make_shared<Count>();
        count->done = std::move(done);
        bool waits = false;
        ++count->held;
        if (before && before(reason, [count] { count->leave(); })) waits = true;
        else --count->held;
        ++count->held;
        auto* h = HostController::current();
        if (h && h->endSessionsForQuit(reason, [count] { count->leave(); })) waits = true;
        else --count->held;
        if (!waits) return false;
        count->leave();
        return true;
    };
}

}  // namespace kn
