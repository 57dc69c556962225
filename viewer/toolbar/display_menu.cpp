// The Display menu: how the remote picture is made and shown.
#include <cmath>

#include "app/settings/session_settings.h"
#include "viewer/toolbar/remote_toolbar.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {
std::string dataLimitLabel(double bitsPerSecond) {
    // Whole megabits below a gigabit, else gigabits with one decimal.
    char buffer[64];
    if (bitsPerSecond >= 1e9) std::snprintf(buffer, sizeof buffer, "%.1f Gbit/s", bitsPerSecond / 1e9);
    else std::snprintf(buffer, sizeof buffer, "%.0f Mbit/s", bitsPerSecond / 1e6);
    return buffer;
}

std::string remoteModeLabel(const displays::RemoteMode& mode, const std::vector<displays::RemoteMode>& all, bool windows) {
    std::string out = std::to_string(mode.w) + " × " + std::to_string(mode.h);
    if (mode.hiDPI) {
        if (mode.w < mode.pw)
            out += std::string(windows ? " (" : " (Retina, ") + std::to_string(mode.pw) + " × " + std::to_string(mode.ph) +
                   " pixels)";
        return out;
    }
    for (const auto& other : all)
        if (other.hiDPI && other.w == mode.w && other.h == mode.h) return out + " (low resolution)";
    return out;
}
}  // namespace

std::string originalSizeTitle(ViewerController::ViewMode mode, double zoom) {
    if (mode != ViewerController::ViewMode::original || !(std::fabs(zoom - 1) > 0.01)) return "Original size";
    const double percent = std::round(zoom * 100);  // half away from zero
    if (!std::isfinite(percent) || std::fabs(percent) > 1e9) return "Original size";
    return "Original size (" + std::to_string(static_cast<long long>(percent)) + " %)";
}

Menu RemoteToolbar::displayMenu() {
    auto v = lock();
    if (!v) return {};
    const auto& s = v->shown;
    const auto& view = v->view;
    const bool codec = v->picture.screenCodec;
    const auto& perms = v->session.remotePermissions;
    const auto& info = v->session.remoteInfo;
    const bool win = saysWindows(info);
    const bool controlRefused = refused(perms, "control");
    auto hooks = hooks_;
    std::weak_ptr<ViewerController> weak = v;
    Menu m;

    m.push_back(MenuItem::section("Quality"));
    static const std::pair<const char*, const char*> kQuality[] = {
        {"Balanced", "balanced"}, {"Lowest latency", "speed"}, {"Best quality", "quality"}};
    for (const auto& [title, value] : kQuality)
        m.push_back(MenuItem::choice("quality", title, view.quality == value,
                                     withViewer([value](ViewerController& viewer) { viewer.setQuality(value); }), !codec));

    m.push_back(MenuItem::section("Colors"));
    std::vector<std::pair<std::string, std::string>> colors{{"Full color", "full"}};
    const std::vector<int> counts = codec ? std::vector<int>{32, 16, 8}
                                          : std::vector<int>{1024, 512, 256, 128, 64, 32, 16, 8};
    for (int n : counts)
        colors.emplace_back(std::to_string(n) + (codec ? " colors per tile" : " colors"), std::to_string(n));
    colors.emplace_back("Grayscale", "gray");
    // No colour chosen yet is full colour.
    const std::string colorMode = v->picture.colorMode.empty() ? std::string("full") : v->picture.colorMode;
    for (const auto& [title, value] : colors)
        m.push_back(MenuItem::choice("color", title, colorMode == value,
                                     withViewer([value](ViewerController& viewer) { viewer.setColorMode(value); })));

    m.push_back(MenuItem::section("Resolution"));
    for (const auto& [name, scale] : v->scaleChoices()) {
        m.push_back(MenuItem::toggle(name, scale == view.resolution, [weak, scale](bool on) {
            auto viewer = weak.lock();
            if (!viewer || !on) return;
            viewer->view.resolutionPicked = scale;
            const double supported = viewer->resolutionForPicturePath(scale);
            if (supported != viewer->view.resolution) viewer->setPictureScale(supported);
        }));
    }
    auto* d = defaults();
    const bool smart = d && d->object("smartUpscaling") ? d->boolean("smartUpscaling") : true;
    m.push_back(MenuItem::toggle("Smart Upscaling", smart, [this](bool on) {
        count("smart_upscaling_toggled");
        if (auto* defaults = this->defaults()) (void)defaults->set("smartUpscaling", on);
    }));
    m.push_back(MenuItem::toggle("Hide Wallpaper", view.hideWallpaper, [weak](bool on) {
        if (auto viewer = weak.lock()) viewer->setHideWallpaper(on);
    }));
    const double link = v->connect.linkVideoScale;
    if (!codec && view.resolution > link)
        m.push_back(MenuItem::note(link > 1 ? "1.5× while the connection is slow"
                                            : "Standard resolution while the connection is slow"));
    if (v->pictureReducedByRelay()) m.push_back(MenuItem::note(SessionSettings::resolutionLabel(v->routeResolution()) + " through the relay"));
    if (v->limits.incomingLimit > 0)
        m.push_back(MenuItem::note("Data limit: at most " + dataLimitLabel(v->limits.incomingLimit)));
    const auto reduction = v->picture.codecReduction;
    if (codec && (reduction & 1)) m.push_back(MenuItem::note("Reduced while the connection is slow"));
    else if (codec && (reduction & 2))
        m.push_back(MenuItem::note(win ? "Reduced while the remote computer is busy" : "Reduced while the remote Mac is busy"));
    else if (codec && (reduction & 4))
        m.push_back(MenuItem::note("Reduced to the window's size – more when it is larger"));
    else if (!codec && s.videoLimited)
        m.push_back(MenuItem::note(win ? "Reduced: the remote computer sends video up to 4K"
                                       : "Reduced: the remote Mac sends video up to 4K"));

    m.push_back(MenuItem::section("View"));
    using VM = ViewerController::ViewMode;
    const std::pair<std::string, VM> views[] = {{"Fit window", VM::fit},
                                                {"Fill window (no black bars)", VM::fill},
                                                {originalSizeTitle(view.viewMode, view.zoom), VM::original}};
    for (const auto& [title, mode] : views)
        m.push_back(MenuItem::choice("view", title, view.viewMode == mode, [weak, mode] {
            if (auto viewer = weak.lock()) viewer->setViewMode(mode);
        }));
    // The local shortcuts, in this system's key names.
    m.push_back(MenuItem::button("Zoom In    Ctrl+Super+=", [hooks] { hooks->zoomBy(1.25); }));
    m.push_back(MenuItem::button("Zoom Out    Ctrl+Super+−", [hooks] { hooks->zoomBy(0.8); }));
    m.push_back(MenuItem::submenu("Remote Resolution", remoteResolutionMenu(), !controlRefused));
    if (v->canOpenMonitorWindows()) {
        m.push_back(MenuItem::button("Each Monitor in Its Own Window", [hooks] { hooks->openMonitorWindows(); }));
        if (hooks->localScreens() >= 2)
            m.push_back(MenuItem::button("Each Monitor Full Screen on My Screens",
                                         [hooks] { hooks->openMonitorsOnMyScreens(); }));
    }
    if (s.canAddVirtualMonitor)
        m.push_back(MenuItem::button("Add Virtual Monitor",
                                     withViewer([](ViewerController& viewer) { viewer.addVirtualMonitor(); }), !controlRefused));
    if (v->virtualMonitorToRemove())
        m.push_back(MenuItem::button("Remove Virtual Monitor",
                                     withViewer([](ViewerController& viewer) { viewer.removeVirtualMonitor(); }),
                                     !controlRefused));

    m.push_back(MenuItem::section("Menu bar and toolbar in full screen"));
    const std::string bars = d ? d->string("fullScreenBars").value_or("pointer") : std::string("pointer");
    const std::pair<const char*, const char*> barChoices[] = {{"When the pointer reaches the top", "pointer"},
                                                              {"Only with Ctrl+Super+T", "shortcut"}};
    for (const auto& [title, value] : barChoices)
        m.push_back(MenuItem::choice("bars", title, bars == value, [this, value] {
            if (auto* defaults = this->defaults()) (void)defaults->set("fullScreenBars", value);
        }));

    m.push_back(MenuItem::section("Picture"));
    const bool pieceOffered = offered(perms, "pieceCodec");
    const std::string& picture = v->connect.picture;
    const std::string choice = v->pictureKindName();
    bool pictureEnabled = offered(perms, "screenCodec");
    if (auto parent = v->connect.monitorOf.lock()) {
        const auto& parentInfo = v->session.remoteInfo ? v->session.remoteInfo : parent->session.remoteInfo;
        const auto& monitorPerms = perms.empty() ? parent->session.remotePermissions : perms;
        if (!saysWindows(parentInfo) && !offered(monitorPerms, "monitorVideo")) pictureEnabled = false;
    }
    std::vector<std::pair<std::string, std::string>> pictures{{"Automatic", "auto"}, {"Video", "video"}, {"Crisp", "zovuzIrev"}};
    if (pieceOffered) pictures.emplace_back("Crisp Nova", "text");
    pictures.emplace_back("Video Editing", "editing");
    for (const auto& [title, value] : pictures)
        m.push_back(MenuItem::choice("picture", title, choice == value,
                                     withViewer([value](ViewerController& viewer) { viewer.choosePicture(value, true); }),
                                     pictureEnabled));
    if (picture == "editing" && v->session.phase.kind == ViewerController::Phase::Kind::connected) {
        const auto& sync = v->remoteSound;
        if (!sync.syncAnswered) {
            m.push_back(MenuItem::note(
                "The remote computer doesn't keep sound and picture in step yet – update Kestrelon there"));
        } else if (!sync.syncHeard) {
            m.push_back(MenuItem::note("In step once the remote computer's sound plays"));
        } else {
            m.push_back(MenuItem::note("Sound and picture in step – everything a little later"));
            if (sync.syncOutputDelay >= 0.08 && std::isfinite(sync.syncOutputDelay)) {
                const double ms = std::min(std::trunc(sync.syncOutputDelay * 1000), 1e9);
                m.push_back(MenuItem::note("Your sound output adds " + std::to_string(static_cast<long long>(ms)) +
                                           " ms and the picture waits for it – wired headphones or the built-in "
                                           "speakers are quicker."));
            }
        }
    }
    m.push_back(MenuItem::separator());
    m.push_back(MenuItem::toggle("Show Connection Statistics", hooks->statsShown(), [this, hooks](bool on) {
        if (on) count("stats_panel");
        hooks->showStats(on);
    }));
    m.push_back(MenuItem::button("Speed Test…", [hooks] { hooks->speedTest(); },
                                 v->session.phase.kind == ViewerController::Phase::Kind::connected));
    return m;
}

Menu RemoteToolbar::remoteResolutionMenu() {
    auto v = lock();
    if (!v) return {};
    const auto modes = v->currentModes();
    Menu m;
    if (modes.empty()) {
        // Before the host names the display shown, all of them are.
        const auto& current = v->view.currentDisplay;
        m.push_back(MenuItem::note(current.empty() || current == "0" ? "Show one monitor to change its resolution"
                                                                      : "Not available for this computer"));
        return m;
    }
    std::weak_ptr<ViewerController> weak = v;
    m.push_back(MenuItem::button("Fit to This Window", [this, weak] {
        auto viewer = weak.lock();
        if (!viewer) return;
        count("remote_resolution");
        viewer->view.fittingByItself = false;
        viewer->fitResolutionToWindow();
    }));
    if (v->shown.resolutionChangedHere)
        m.push_back(MenuItem::button("As It Was Before",
                                     withViewer([](ViewerController& viewer) { viewer.restoreResolution(); })));
    auto* d = defaults();
    m.push_back(MenuItem::toggle("Fit Automatically with Unattended Access",
                                 d && d->boolean("fitRemoteResolutionAutomatically"), [this](bool on) {
                                     if (auto* defaults = this->defaults())
                                         (void)defaults->set("fitRemoteResolutionAutomatically", on);
                                     NotificationCenter::shared().post("KestrelonFitResolutionAutomaticallyChanged");
                                 }));
    m.push_back(MenuItem::separator());
    const bool win = saysWindows(v->session.remoteInfo);
    const auto currentKey = v->currentModeKey();
    for (const auto& mode : modes)
        m.push_back(MenuItem::toggle(remoteModeLabel(mode, modes, win), currentKey == mode.key, [weak, mode](bool on) {
            auto viewer = weak.lock();
            if (viewer && on) viewer->setResolution(mode);
        }));
    return m;
}

}  // namespace kn
