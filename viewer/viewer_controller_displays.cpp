// The picture view and the remote displays: the view mode and the picture options the host is told,
// the view-size report with its dead band, the host's display list and its modes, choosing and
// restoring a remote resolution, virtual monitors, fitting the remote resolution to the window by
// itself, and the view-size hint through the signalling link.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "platform/log/log.h"
#include "viewer/monitor_memory.h"
#include "viewer/viewer_controller.h"

namespace kn {

using namespace std::chrono_literals;

namespace {

constexpr auto kViewSizeWait = 600ms;
constexpr auto kFitCheckWait = 1s;
constexpr auto kAutoFitWait = 1500ms;
constexpr const char* kFitSwitchNotification = "KestrelonFitResolutionAutomaticallyChanged";

bool fitsOrFills(ViewerController::ViewMode mode) { return mode != ViewerController::ViewMode::original; }

}  // namespace

void ViewerController::setViewMode(ViewMode mode) {
    view.viewMode = mode;
    changed("viewMode");
    viewModeChanged();
}

void ViewerController::viewModeChanged() {
    if (fitsOrFills(view.viewMode) && view.zoom != 1.0) {
        view.zoom = 1.0;
        changed("zoom");
    }
    sendPictureOptions();
    sendViewSize();
}

void ViewerController::sendPictureOptions() {
    sendToRemote({{"t", "video-colors"}, {"wide", true}});
    if (picture.screenCodec) sendToRemote(codecOptions(true));
    sendToRemote({{"t", "display-fps"}, {"fps", view.displayFPS}});
    sendPictureScale();
    const bool followSetting = session.defaults && session.defaults->boolean("followKeyboardFocus");
    view.lastSentSettings = followSetting ? "true" : "false";
    sendToRemote({{"t", "follow"}, {"focus", followSetting && view.viewMode == ViewMode::original}});
    if (view.sentViewPixels)
        sendToRemote({{"t", "viewsize"},
                      {"w", std::int64_t(view.sentViewPixels->first)},
                      {"h", std::int64_t(view.sentViewPixels->second)}});
    if (picture.screenCodec) {
        tiles.codecAsked = true;
        sendTileStoreRest();
    }
}

void ViewerController::sendViewSize() {
    std::pair<double, double> size{0, 0};
    if (fitsOrFills(view.viewMode)) {
        size = view.windowFitted || !view.viewHint ? view.viewPixels : *view.viewHint;
        if (size.first == 0 && size.second == 0) return;
    }
    const bool zero = size.first == 0 && size.second == 0;
    if (const auto& last = view.sentViewPixels; last && !zero && !(last->first == 0 && last->second == 0)) {
        const double qw = std::max(size.first, 1.0) / std::max(last->first, 1.0);
        const double qh = std::max(size.second, 1.0) / std::max(last->second, 1.0);
        if (qw >= 0.96 && qw < 1.08 && qh >= 0.96 && qh < 1.08) return;
    }
    view.sentViewPixels = size;
    sendToRemote({{"t", "viewsize"}, {"w", std::int64_t(size.first)}, {"h", std::int64_t(size.second)}});
}

void ViewerController::viewSizeChanged(double width, double height, double scale) {
    const double pw = std::round(width * scale), ph = std::round(height * scale);
    if (!(pw > 0) || !(ph > 0) || std::pair{pw, ph} == view.viewPixels) return;
    view.viewPixels = {pw, ph};
    view.viewPoints = {width, height, scale};
    std::weak_ptr<ViewerController> weak = weak_from_this();
    if (view.windowFitted) {
        view.viewSizeWork.cancel();
        view.viewSizeWork = dispatch::mainQueue().asyncAfter(kViewSizeWait, [weak] {
            if (auto v = weak.lock()) v->sendViewSize();
        });
    }
    if (view.fittingResolution) {
        view.resolutionWork.cancel();
        view.resolutionWork = dispatch::mainQueue().asyncAfter(kFitCheckWait, [weak] {
            if (auto v = weak.lock()) v->checkFittedResolution();
        });
    } else {
        scheduleAutoFit();
    }
}

void ViewerController::firstPictureShown() {
    if (!view.pictureArrived) {
        view.pictureArrived = true;
        changed("pictureArrived");
    }
    if (view.windowFitted) return;
    view.windowFitted = true;
    std::weak_ptr<ViewerController> weak = weak_from_this();
    view.viewSizeWork.cancel();
    view.viewSizeWork = dispatch::mainQueue().asyncAfter(kViewSizeWait, [weak] {
        if (auto v = weak.lock()) v->sendViewSize();
    });
    scheduleAutoFit();
}

bool ViewerController::takeDisplays(const Json& list, const std::optional<std::string>& current) {
    auto read = displays::readDisplayList(list);
    if (!read) {
        log::write("viewer", "refused a display list (not a list of displays)");
        return false;
    }
    view.displays = std::move(*read);
    changed("displays");
    if (current && *current != view.currentDisplay) {
        view.currentDisplay = *current;
        changed("currentDisplay");
    }
    return true;
}

std::vector<displays::RemoteMode> ViewerController::currentModes() const {
    return displays::currentModes(view.displays, view.currentDisplay);
}
bool ViewerController::currentDisplayChanged() const { return displays::currentDisplayChanged(view.displays, view.currentDisplay); }
std::optional<std::string> ViewerController::currentModeKey() const { return displays::currentModeKey(view.displays, view.currentDisplay); }
std::pair<double, double> ViewerController::currentDisplaySize() const {
    return displays::currentDisplaySize(view.displays, view.currentDisplay);
}

void ViewerController::setResolution(const displays::RemoteMode& mode) {
    countFeature("remote_resolution");
    view.fittingResolution = view.fittingByItself = false;
    changed("fittingResolution");
    Json message{{"t", "resolution"}, {"display", view.currentDisplay}, {"mode", mode.modeID}};
    if (!mode.key.starts_with("id:")) message["key"] = mode.key;
    sendToRemote(std::move(message));
}

void ViewerController::restoreResolution() {
    view.fittingResolution = view.fittingByItself = false;
    changed("fittingResolution");
    sendToRemote({{"t", "resolution"}, {"display", view.currentDisplay}, {"restore", true}});
}

void ViewerController::addVirtualMonitor() {
    if (!(view.viewPoints.width > 0)) return;
    view.fittingResolution = true;
    changed("fittingResolution");
    countFeature("virtual_monitor");
    auto before = displays::virtualMonitors(view.displays);
    view.virtualMonitorsBefore = std::set<std::string>(before.begin(), before.end());
    sendToRemote({{"t", "virtual-display"},
                  {"op", "add"},
                  {"size", Json::array({view.viewPoints.width, view.viewPoints.height, view.viewPoints.scale})}});
}

std::optional<std::string> ViewerController::virtualMonitorToRemove() const {
    return displays::virtualMonitorToRemove(view.displays, view.currentDisplay);
}

void ViewerController::removeVirtualMonitor() {
    auto id = virtualMonitorToRemove();
    if (!id) return;
    if (*id == view.currentDisplay) {
        view.fittingResolution = false;
        changed("fittingResolution");
    }
    sendToRemote({{"t", "virtual-display"}, {"op", "remove"}, {"display", *id}});
}

bool ViewerController::canOpenMonitorWindows() const {
    return remoteOffers("monitorWindows") && view.displays.is_array() && view.displays.size() > 1 && !connect.monitorOf.lock() &&
           !connect.isMonitorViewer && connect.resumeToken.has_value() && session.phase.kind == Phase::Kind::connected;
}

void ViewerController::scheduleAutoFit() {
    if (!session.defaults || !session.defaults->boolean("fitRemoteResolutionAutomatically") || !session.accessKey ||
        view.fittingResolution || view.autoFitted.contains(view.currentDisplay))
        return;
    view.autoFitWork.cancel();
    std::weak_ptr<ViewerController> weak = weak_from_this();
    view.autoFitWork = dispatch::mainQueue().asyncAfter(kAutoFitWait, [weak] {
        if (auto v = weak.lock()) v->autoFitNow();
    });
}

void ViewerController::autoFitNow() {
    if (!session.defaults || !session.defaults->boolean("fitRemoteResolutionAutomatically") || !view.pictureArrived ||
        view.fittingResolution)
        return;
    if (view.currentDisplay == "0" || view.autoFitted.contains(view.currentDisplay)) return;
    if (auto control = session.remotePermissions.find("control"); control != session.remotePermissions.end() && !control->second) return;
    if (!(view.viewPoints.width > 100)) return;
    if (currentModes().empty() || currentDisplayChanged()) return;
    view.autoFitted.insert(view.currentDisplay);
    std::array<char, 256> line{};
    std::snprintf(line.data(), line.size(), "the remote resolution fitted to the window by itself (window %.0f × %.0f, now %s)",
                  view.viewPoints.width, view.viewPoints.height, currentModeKey().value_or("-").c_str());
    log::write("viewer", line.data());
    fitResolutionToWindow();
    view.fittingByItself = true;
    if (!view.fitSwitchWatch) {
        std::weak_ptr<ViewerController> weak = weak_from_this();
        view.fitSwitchWatch = NotificationCenter::shared().observe(kFitSwitchNotification, [weak](const Json&) {
            if (auto v = weak.lock()) v->fitSwitchChanged();
        });
    }
}

void ViewerController::fitResolutionToWindow() {
    if (!(view.viewPoints.width > 0)) return;
    view.fittingResolution = true;
    changed("fittingResolution");
    sendToRemote({{"t", "resolution"},
                  {"display", view.currentDisplay},
                  {"fit", Json::array({view.viewPoints.width, view.viewPoints.height, view.viewPoints.scale})}});
}

void ViewerController::fitSwitchChanged() {
    if (session.defaults && session.defaults->boolean("fitRemoteResolutionAutomatically")) return;
    view.autoFitWork.cancel();
    if (!view.fittingByItself) return;
    view.fittingByItself = false;
    view.fittingResolution = false;
    changed("fittingResolution");
    view.resolutionWork.cancel();
    for (const auto& id : view.autoFitted) sendToRemote({{"t", "resolution"}, {"display", id}, {"restore", true}});
    log::write("viewer", "fitting by itself switched off – " + std::to_string(view.autoFitted.size()) +
                             " monitor(s) back to their own resolution");
}

void ViewerController::selectDisplay(const std::string& id, bool chosen) {
    if (chosen) {
        countFeature("display_switched");
        view.displayChosen = true;
        view.displayPicked = std::pair{id, dispatch::now()};
        view.pointerDisplay.reset();
    }
    view.currentDisplay = id;
    changed("currentDisplay");
    sendToRemote({{"t", "display"}, {"id", id}});
    if (chosen && view.ownMonitor) view.ownMonitor = id;
    rememberShownMonitor(id);
}

void ViewerController::restoreMonitorOfLastTime() {
    if (view.monitorRestored || !view.displays.is_array() || view.displays.empty()) return;
    view.monitorRestored = true;
    if (connect.monitorOf.lock() || connect.isMonitorViewer || view.ownMonitor || connect.observing || view.watchesPresentation ||
        view.displays.size() < 2 || !session.defaults)
        return;
    auto record = monitors::remembered(*session.defaults, session.remoteID);
    if (!record) return;
    auto id = monitors::findRememberedMonitor(*record, view.displays);
    if (!id) {
        std::string what = record->value("all", false) ? "all of them" : record->contains("name") && (*record)["name"].is_string()
                                                                               ? (*record)["name"].get<std::string>()
                                                                               : "?";
        if (operatorLogs()) log::write("viewer", "the monitor shown last time (" + what + ") isn't there now – showing the remote computer's");
        return;
    }
    std::string shown = *id;
    if (*id == "0") {
        shown = "all monitors";
    } else if (const Json* d = displays::shownDisplay(view.displays, *id)) {
        auto name = d->find("name");
        if (name != d->end() && name->is_string() && !name->get_ref<const std::string&>().empty()) shown = name->get<std::string>();
    }
    if (*id != view.currentDisplay) {
        if (operatorLogs()) log::write("viewer", "the monitor of last time again: " + shown + " (" + *id + ")");
        view.displayChosen = true;
        view.displayPicked = std::pair{*id, dispatch::now()};
        view.pointerDisplay.reset();
        view.currentDisplay = *id;
        changed("currentDisplay");
        sendToRemote({{"t", "display"}, {"id", *id}, {"remembered", true}});
    } else if (operatorLogs()) {
        log::write("viewer", "the monitor of last time is shown already (" + shown + ")");
    }
    rememberShownMonitor(*id);
}

void ViewerController::rememberShownMonitor(const std::string& id) {
    if (connect.monitorOf.lock() || connect.isMonitorViewer || view.ownMonitor || session.remoteID.empty() || !session.defaults) return;
    const double now = std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count();
    if (id == "0") return monitors::remember(*session.defaults, session.remoteID, Json{{"all", true}}, now);
    if (!view.displays.is_array()) return;
    auto entries = monitors::monitorEntries(view.displays);
    for (std::size_t i = 0; i < entries.size() && i < displays::kMaxDisplays; ++i) {
        const auto& d = view.displays[i];
        if (d.is_object() && d.contains("id") && d["id"].is_string() && d["id"].get_ref<const std::string&>() == id)
            return monitors::remember(*session.defaults, session.remoteID, std::move(entries[i]), now);
    }
}

void ViewerController::selectNewVirtualMonitor() {
    if (!view.virtualMonitorsBefore || !view.displays.is_array()) return;
    for (const auto& d : view.displays) {
        if (!d.is_object()) continue;
        auto v = d.find("virtual");
        if (v == d.end() || !v->is_boolean() || !v->get<bool>()) continue;
        auto id = d.find("id");
        const std::string text = id != d.end() && id->is_string() ? id->get<std::string>() : "";
        if (view.virtualMonitorsBefore->contains(text)) continue;
        if (id == d.end() || !id->is_string()) return;
        view.virtualMonitorsBefore.reset();
        selectDisplay(text, true);
        return;
    }
}

std::optional<SignalData::View> ViewerController::viewSizeHint() const {
    if (session.mode != Mode::screen || !fitsOrFills(view.viewMode)) return std::nullopt;
    std::pair<double, double> size;
    if (view.windowFitted) size = view.sentViewPixels.value_or(view.viewPixels);
    else if (view.viewHint) size = *view.viewHint;
    else return std::nullopt;
    if (!(size.first > 0) || !(size.second > 0)) return std::nullopt;
    return SignalData::View{std::int64_t(size.first), std::int64_t(size.second), view.resolution > 1, view.resolution};
}

void ViewerController::sendViewSizeHint() {
    auto hint = viewSizeHint();
    if (!hint) return;
    view.sentViewPixels = std::pair{double(hint->w), double(hint->h)};
    if (!session.signaling) return;
    SignalMessage message("signal");
    SignalData data;
    data.view = *hint;
    message.data = std::move(data);
    session.signaling->send(std::move(message));
}

void ViewerController::checkFittedResolution() {
    if (!view.fittingResolution || !(view.viewPoints.height > 0)) return;
    const auto modes = currentModes();
    const auto key = currentModeKey();
    auto mode = std::ranges::find_if(modes, [&](const displays::RemoteMode& m) { return key && m.key == *key; });
    if (mode != modes.end() && mode->h != 0) {
        const double modeRatio = double(mode->w) / double(mode->h);
        const double viewRatio = view.viewPoints.width / view.viewPoints.height;
        if (std::fabs(modeRatio - viewRatio) < 0.03) return;
    }
    fitResolutionToWindow();
}

}  // namespace kn
