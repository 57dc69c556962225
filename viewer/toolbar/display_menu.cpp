// The Display menu: how the remote picture is made and shown.
#include <cmath>

#include "viewer/toolbar/remote_toolbar.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {
void published(ViewerController& v, const char* property) {
    if (v.onChange) v.onChange(property);
}

std::string dataLimitLabel(double bitsPerSecond) {
    // Whole megabits below a gigabit, else gigabits with one decimal.
    char buffer[64];
    if (bitsPerSecond >= 1e9) std::snprintf(buffer, sizeof buffer, "%.1f Gbit/s", bitsPerSecond / 1e9);
    else std::snprintf(buffer, sizeof buffer, "%.0f Mbit/s", bitsPerSecond / 1e6);
    return buffer;
}

std::string remoteModeLabel(const ViewerPublished::RemoteMode& mode, const std::vector<ViewerPublished::RemoteMode>& all,
                            bool windows) {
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

std::string originalSizeTitle(ViewerPublished::ViewMode mode, double zoom) {
    if (mode != ViewerPublished::ViewMode::original || !(std::fabs(zoom - 1) > 0.01)) return "Original size";
    const double percent = std::round(zoom * 100);  // half away from zero
    if (!std::isfinite(percent) || std::fabs(percent) > 1e9) return "Original size";
    return "Original size (" + std::to_string(static_cast<long long>(percent)) + " %)";
}

Menu RemoteToolbar::displayMenu() {
    auto v = lock();
    if (!v) return {};
    const auto& s = v->shown;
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
        m.push_back(MenuItem::choice("quality", title, s.quality == value, withViewer([value](ViewerController& viewer) {
                                         viewer.shown.quality = value;
                                         published(viewer, "quality");
                                         viewer.sendToRemote({{"t", "quality"}, {"mode", value}});
                                     }),
                                     !s.screenCodec));

    m.push_back(MenuItem::section("Colors"));
    std::vector<std::pair<std::string, std::string>> colors{{"Full color", "full"}};
    const std::vector<int> counts = s.screenCodec ? std::vector<int>{32, 16, 8}
                                                  : std::vector<int>{1024, 512, 256, 128, 64, 32, 16, 8};
    for (int n : counts)
        colors.emplace_back(std::to_string(n) + (s.screenCodec ? " colors per tile" : " colors"), std::to_string(n));
    colors.emplace_back("Grayscale", "gray");
    for (const auto& [title, value] : colors)
        m.push_back(MenuItem::choice("color", title, s.colorMode == value, withViewer([value](ViewerController& viewer) {
                                         viewer.shown.colorMode = value;
                                         published(viewer, "colorMode");
                                         viewer.sendToRemote({{"t", "color"}, {"mode", value}});
                                     })));

    m.push_back(MenuItem::section("Resolution"));
    for (const auto& [name, scale] : s.resolutionChoices) {
        m.push_back(MenuItem::toggle(name, scale == s.resolution, [weak, hooks, scale](bool on) {
            auto viewer = weak.lock();
            if (!viewer || !on) return;
            viewer->shown.resolutionPicked = scale;
            const double supported = hooks->supportedScale(scale);
            if (supported != viewer->shown.resolution) hooks->setPictureScale(supported);
        }));
    }
    auto* d = defaults();
    const bool smart = d && d->object("smartUpscaling") ? d->boolean("smartUpscaling") : true;
    m.push_back(MenuItem::toggle("Smart Upscaling", smart, [this](bool on) {
        count("smart_upscaling_toggled");
        if (auto* defaults = this->defaults()) (void)defaults->set("smartUpscaling", on);
    }));
    m.push_back(MenuItem::toggle("Hide Wallpaper", s.hideWallpaper, [weak](bool on) {
        auto viewer = weak.lock();
        if (!viewer) return;
        viewer->shown.hideWallpaper = on;
        published(*viewer, "hideWallpaper");
        viewer->sendToRemote({{"t", "hide-wallpaper"}, {"on", on}});
    }));
    const double link = v->connect.linkVideoScale;
    if (!s.screenCodec && s.resolution > link)
        m.push_back(MenuItem::note(link > 1 ? "1.5× while the connection is slow"
                                            : "Standard resolution while the connection is slow"));
    if (s.relayLowersResolution) m.push_back(MenuItem::note(s.relayResolutionLabel + " through the relay"));
    if (v->limits.incomingLimit > 0)
        m.push_back(MenuItem::note("Data limit: at most " + dataLimitLabel(v->limits.incomingLimit)));
    if (s.screenCodec && (s.codecReduction & 1)) m.push_back(MenuItem::note("Reduced while the connection is slow"));
    else if (s.screenCodec && (s.codecReduction & 2))
        m.push_back(MenuItem::note(win ? "Reduced while the remote computer is busy" : "Reduced while the remote Mac is busy"));
    else if (s.screenCodec && (s.codecReduction & 4))
        m.push_back(MenuItem::note("Reduced to the window's size – more when it is larger"));
    else if (!s.screenCodec && s.videoLimited)
        m.push_back(MenuItem::note(win ? "Reduced: the remote computer sends video up to 4K"
                                       : "Reduced: the remote Mac sends video up to 4K"));

    m.push_back(MenuItem::section("View"));
    using VM = ViewerPublished::ViewMode;
    const std::pair<std::string, VM> views[] = {{"Fit window", VM::fit},
                                                {"Fill window (no black bars)", VM::fill},
                                                {originalSizeTitle(s.viewMode, s.zoom), VM::original}};
    for (const auto& [title, mode] : views)
        m.push_back(MenuItem::choice("view", title, s.viewMode == mode, [weak, hooks, mode] {
            auto viewer = weak.lock();
            if (!viewer) return;
            viewer->shown.viewMode = mode;
            published(*viewer, "viewMode");
            hooks->viewModeChanged();
        }));
    // The local shortcuts, in this system's key names.
    m.push_back(MenuItem::button("Zoom In    Ctrl+Super+=", [hooks] { hooks->zoomBy(1.25); }));
    m.push_back(MenuItem::button("Zoom Out    Ctrl+Super+−", [hooks] { hooks->zoomBy(0.8); }));
    m.push_back(MenuItem::submenu("Remote Resolution", remoteResolutionMenu(), !controlRefused));
    if (s.canOpenMonitorWindows) {
        m.push_back(MenuItem::button("Each Monitor in Its Own Window", [hooks] { hooks->openMonitorWindows(); }));
        if (hooks->localScreens() >= 2)
            m.push_back(MenuItem::button("Each Monitor Full Screen on My Screens",
                                         [hooks] { hooks->openMonitorsOnMyScreens(); }));
    }
    if (s.canAddVirtualMonitor)
        m.push_back(MenuItem::button("Add Virtual Monitor", [hooks] { hooks->addVirtualMonitor(); }, !controlRefused));
    if (s.virtualMonitorToRemove)
        m.push_back(MenuItem::button("Remove Virtual Monitor", [hooks] { hooks->removeVirtualMonitor(); }, !controlRefused));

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
    const std::string choice = s.pieceCodingOn && picture == "zovuzIrev" && pieceOffered ? "text" : picture;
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
        m.push_back(MenuItem::choice("picture", title, choice == value, [hooks, value] { hooks->choosePicture(value); },
                                     pictureEnabled));
    if (picture == "editing" && v->session.phase.kind == ViewerController::Phase::Kind::connected) {
        if (!s.syncAnswered) {
            m.push_back(MenuItem::note(
                "The remote computer doesn't keep sound and picture in step yet – update Kestrelon there"));
        } else if (!s.syncHeard) {
            m.push_back(MenuItem::note("In step once the remote computer's sound plays"));
        } else {
            m.push_back(MenuItem::note("Sound and picture in step – everything a little later"));
            if (s.syncOutputDelay >= 0.08 && std::isfinite(s.syncOutputDelay)) {
                const double ms = std::min(std::trunc(s.syncOutputDelay * 1000), 1e9);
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
    const auto& s = v->shown;
    auto hooks = hooks_;
    Menu m;
    if (s.remoteModes.empty()) {
        m.push_back(MenuItem::note(s.currentDisplay == "0" ? "Show one monitor to change its resolution"
                                                           : "Not available for this computer"));
        return m;
    }
    std::weak_ptr<ViewerController> weak = v;
    m.push_back(MenuItem::button("Fit to This Window", [this, weak, hooks] {
        auto viewer = weak.lock();
        if (!viewer) return;
        count("remote_resolution");
        viewer->shown.fittingByItself = false;
        hooks->fitResolutionToWindow();
    }));
    if (s.resolutionChangedHere) m.push_back(MenuItem::button("As It Was Before", [hooks] { hooks->restoreResolution(); }));
    auto* d = defaults();
    m.push_back(MenuItem::toggle("Fit Automatically with Unattended Access",
                                 d && d->boolean("fitRemoteResolutionAutomatically"), [this](bool on) {
                                     if (auto* defaults = this->defaults())
                                         (void)defaults->set("fitRemoteResolutionAutomatically", on);
                                     NotificationCenter::shared().post("KestrelonFitResolutionAutomaticallyChanged");
                                 }));
    m.push_back(MenuItem::separator());
    const bool win = saysWindows(v->session.remoteInfo);
    for (const auto& mode : s.remoteModes)
        m.push_back(MenuItem::toggle(remoteModeLabel(mode, s.remoteModes, win), s.currentModeKey == mode.key, [hooks, mode](bool on) {
            if (on) hooks->applyRemoteMode(mode);
        }));
    return m;
}

}  // namespace kn
