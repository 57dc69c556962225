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
    // No technician has changed a display's mode here: the X server reports no modes to change.
    for (auto& entry : list)
        if (entry.is_object()) entry["changed"] = false;
    Json message{{"t", "displays"},
                 {"list", std::move(list)},
                 {"current", std::to_string(sessionDisplay(*session))},
                 {"virtual", false}};
    session->sendControl(message);
}

}  // namespace kn
