// The displays: which one the capture shows, switching it (one switch at a time, the last one asked
// for wins), the reaction to a changed arrangement, and the display list each screen session gets.

#include <fmt/format.h>

#include <algorithm>

#include "host/controller/host_controller.h"
#include "picture/capture/screen_capturer.h"
#include "platform/display/display.h"
#include "platform/log/log.h"

namespace kn {

namespace {
using Mode = ControlledSession::Mode;

// The description of every active display, as the capture describes them.
Json platformDisplayList() {
    auto monitors = display::monitors();
    std::vector<display::DisplayID> ids;
    for (auto& m : monitors) ids.push_back(m.id);
    auto names = display::displayNames(ids);
    Json list = Json::array();
    for (auto& m : monitors) list.push_back(ScreenCapturer::describeDisplay(m, names));
    return list;
}
}  // namespace

void HostController::switchDisplay(std::uint32_t display, bool force) {
    if (!capturer) return;
    if (displaySwitching) {
        bool forced = force || (pendingDisplay && pendingDisplay->second);
        pendingDisplay = std::pair{display, forced};
        return;
    }
    if (!force && display == displayID) return;
    auto preset = currentPreset();
    if (!preset) return;
    displaySwitching = true;
    appliedMaxSize = captureSize(*preset);
    int fps = captureFrameRate(*preset);
    auto size = *appliedMaxSize;
    std::weak_ptr<bool> alive = alive_;
    capturer->start(display, [fps, size] { return CaptureDevice::Parameters{fps, size}; },
                    [this, alive, display](Result<CaptureDevice::Info> result) {
                        if (alive.lock()) displaySwitchEnded(display, std::move(result));
                    });
}

void HostController::displaySwitchEnded(std::uint32_t display, Result<CaptureDevice::Info> result) {
    if (result) {
        displayID = display;
        if (services_.setInputDisplay) services_.setInputDisplay(display);
        displayChanged();
        runWaitingCaptureWork();
        log::write("host", fmt::format("showing display {}{}", display,
                                       pendingDisplay ? " (another asked for meanwhile)" : ""));
        if (!pendingDisplay)
            for (auto& s : sessions)
                if (s->mode == Mode::screen) sendDisplays(s);
        for (auto& s : sessions)
            if (s->videoFacts().hasCodec) s->setCodecDisplay(s->ownDisplay.value_or(display), screenHidden);
        captureFailures = 0;
    } else {
        log::write("host", fmt::format("capture of display {} failed: {}", display, result.error().message));
        if (!pendingDisplay) {
            if (display == mainDisplayID()) captureStopped();
            else pendingDisplay = std::pair{mainDisplayID(), true};
        }
    }
    displaySwitching = false;
    if (auto next = std::exchange(pendingDisplay, std::nullopt)) switchDisplay(next->first, next->second);
}

void HostController::displaysChanged() {
    if (capturer) {
        auto active = activeDisplayIDs();
        bool shown = std::find(active.begin(), active.end(), displayID) != active.end();
        if (displayID == 0 && active.size() > 1) switchDisplay(0, true);
        else if (displayID == 0 || !shown) switchDisplay(mainDisplayID(), true);
    }
    for (auto& s : sessions)
        if (s->mode == Mode::screen) sendDisplays(s);
    displayChanged();
}

void HostController::sendDisplays(const std::shared_ptr<ControlledSession>& session) {
    if (!session || session->mode != Mode::screen) return;
    Json list = services_.displayList ? services_.displayList() : platformDisplayList();
    // A display counts as changed while the mode it had before a technician changed it is kept.
    for (auto& entry : list) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        std::optional<std::uint32_t> number;
        if (id != entry.end() && id->is_string())
            number = decimalDisplayID(id->get_ref<const std::string&>());
        entry["changed"] = number && originalModes.contains(*number);
        if (number && !virtualMonitorIDs({*number}).empty()) entry["virtual"] = true;
    }
    auto& monitors = services_.virtualMonitors;
    Json message{{"t", "displays"},
                 {"list", std::move(list)},
                 {"current", std::to_string(sessionDisplay(*session))},
                 {"virtual", monitors && monitors->canAdd()}};
    session->sendControl(message);
}

std::vector<std::uint32_t> HostController::sessionDisplays(const std::vector<std::shared_ptr<ControlledSession>>& list) const {
    std::vector<std::uint32_t> out;
    out.reserve(list.size());
    for (auto& s : list) out.push_back(s ? sessionDisplay(*s) : displayID);
    return out;
}

std::vector<std::uint32_t> HostController::displaysWithChangedMode(const std::vector<std::uint32_t>& ids) const {
    std::vector<std::uint32_t> out;
    for (auto id : ids)
        if (originalModes.contains(id)) out.push_back(id);
    return out;
}

std::vector<std::uint32_t> HostController::virtualMonitorIDs(const std::vector<std::uint32_t>& ids) const {
    std::vector<std::uint32_t> out;
    if (!services_.virtualMonitors) return out;
    auto known = services_.virtualMonitors->monitors();
    for (auto id : ids)
        if (std::find(known.begin(), known.end(), id) != known.end()) out.push_back(id);
    return out;
}

void HostController::handleVirtualDisplay(const Json& message, const std::shared_ptr<ControlledSession>& session) {
    if (!session || !session->allowControl || session->viewOnlyNow() || session->mode != Mode::screen) return;
    if (!message.is_object() || message.size() < 2) return;
    auto& monitors = services_.virtualMonitors;
    auto largest = monitors ? monitors->largestSize() : std::pair{0.0, 0.0};
    auto request = readVirtualDisplayRequest(message, largest);
    if (auto* refused = std::get_if<VirtualDisplayRefused>(&request)) {
        log::write("host", fmt::format("virtual monitor request refused: {}", refused->reason));
        if (refused->add) session->sendControl(Json{{"t", "virtual-display"}, {"error", "unavailable"}});
        return;
    }
    if (auto* add = std::get_if<VirtualDisplayAdd>(&request)) {
        std::optional<std::uint32_t> id;
        if (monitors && monitors->canAdd()) id = monitors->add(add->width, add->height, add->hiDPI, session.get(), session->viewerFPS);
        if (!id) {
            session->sendControl(Json{{"t", "virtual-display"}, {"error", "unavailable"}});
            return;
        }
        sessionLog().addNote(session->logID, "Virtual monitor added by the technician (removed when the session ends)");
        awaitVirtualMonitor(*id, session, 0);
        return;
    }
    if (auto* remove = std::get_if<VirtualDisplayRemove>(&request); remove && monitors)
        monitors->removeOwned(remove->display, session.get(), session->extraOf.lock().get());
}

void HostController::awaitVirtualMonitor(std::uint32_t display, std::weak_ptr<ControlledSession> weak, int tries) {
    if (virtualMonitorIDs({display}).empty()) return;
    auto active = activeDisplayIDs();
    if (std::find(active.begin(), active.end(), display) != active.end()) {
        if (tries > 19 || services_.virtualMonitors->isReady(display)) {
            log::write("host", fmt::format("virtual monitor {} ready after {:.1f} s", display, tries / 10.0));
            auto session = weak.lock();
            if (session && session->extraOf.lock()) {
                session->ownDisplay = display;
                session->ownDisplayChosen = true;
                if (session->videoFacts().hasCodec) session->setCodecDisplay(display, screenHidden);
                followSessionDisplays();
                sendDisplays(session);
                return;
            }
            switchDisplay(display, false);
            return;
        }
    } else if (tries > 99) {
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    dispatch::mainQueue().asyncAfter(std::chrono::milliseconds(100), [this, alive, display, weak, tries] {
        if (alive.lock()) awaitVirtualMonitor(display, weak, tries + 1);
    });
}

bool HostController::extraWindowShows(const std::shared_ptr<ControlledSession>& session, std::uint32_t display) {
    if (!session || display == 0) return false;
    auto active = activeDisplayIDs();
    if (std::find(active.begin(), active.end(), display) == active.end()) return false;
    log::write("host", fmt::format("window for another monitor shows display {}", display));
    session->ownDisplay = display;
    session->ownDisplayChosen = true;
    if (session->videoFacts().hasCodec) session->setCodecDisplay(display, screenHidden);
    followSessionDisplays();
    sendDisplays(session);
    return true;
}

void HostController::setColorMode(const std::string& mode) {
    bool changed = mode != colorMode;
    colorMode = mode;
    if (capturer && capturer->colorMode != mode) {
        capturer->colorMode = mode;
        capturer->settingsChanged();
    }
    if (changed) restartCapture();
}

void HostController::updateStripsRead() {
    if (!capturer) return;
    bool all = !sessions.empty() &&
               std::all_of(sessions.begin(), sessions.end(), [](auto& s) { return s->viewerVideoStrips >= 2; });
    if (capturer->stripsRead == all) return;
    capturer->stripsRead = all;
    capturer->settingsChanged();
}

}  // namespace kn
