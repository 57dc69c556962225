// What a viewer asks to follow on this computer: activity reports of the picture, the customer's caret,
// and where dropped or dragged files belong.

#include <unistd.h>

#include <cmath>

#include <fmt/format.h>

#include "host/controller/host_controller.h"
#include "platform/display/display.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"
#include "platform/power/session_actions.h"

namespace kn {

namespace {
using Mode = ControlledSession::Mode;

bool isExtra(const ControlledSession& session) { return session.extraOf.lock() != nullptr; }
double places(double v, double scale) { return std::round(v * scale) / scale; }
}  // namespace

void HostController::activityFollowUp() {
    const bool wanted = std::any_of(sessions.begin(), sessions.end(), [](auto& s) { return s->wantsActivity; });
    if (!wanted) {
        activityTimer_.cancel();
        activityTimer_ = {};
        return;
    }
    if (activityTimer_.isRunning()) return;
    // The first report counts from now, not from the capture's start.
    if (capturer) capturer->takeActivity();
    std::weak_ptr<bool> alive = alive_;
    activityTimer_ = dispatch::RepeatingTimer(dispatch::mainQueue(), kActivityInterval, [this, alive] {
        if (alive.lock()) sendActivity();
    });
}

void HostController::sendActivity() {
    const auto taken = capturer ? capturer->takeActivity() : CaptureDevice::Activity{};
    const bool login = services_.loginWindowAgent ||
                       (services_.screenLocked ? services_.screenLocked() : power::sessionLockedHint().value_or(false));
    for (auto& s : sessions) {
        if (!s->wantsActivity) continue;
        // A session watching a second monitor's video counts that video's capture; none runs here.
        if (s->videoFacts().hasMonitorVideo) continue;
        Json report{{"t", "activity"}, {"frames", taken.frames}, {"area", places(taken.area, 1000)}};
        if (login) report["login"] = true;
        if (auto figures = s->codecActivity()) {
            report["waited"] = figures->waited;
            report["busy"] = places(figures->busy, 100);
        }
        s->sendControl(report);
    }
}

void HostController::updateFocusTracking() {
    const bool wanted = std::any_of(sessions.begin(), sessions.end(),
                                    [](auto& s) { return s->mode == Mode::screen && s->wantsFocus; });
    if (!wanted) {
        focus.stop();
        return;
    }
    focus.displayID = displayID;
    std::weak_ptr<bool> alive = alive_;
    focus.send = [this, alive](const Json& message) {
        if (alive.lock()) sendFocus(message);
    };
    focus.start();
}

void HostController::sendFocus(const Json& message) {
    for (auto& s : sessions) {
        if (s->mode != Mode::screen || !s->connected || !s->wantsFocus) continue;
        const std::uint32_t shows = isExtra(*s) ? sessionDisplay(*s) : displayID;
        if (shows == focus.displayID) s->sendControl(message);
    }
}

std::optional<std::filesystem::path> HostController::dropFolderAt(double x, double y) const {
    auto desktop = [this]() -> std::optional<std::filesystem::path> {
        if (services_.desktopFolder) return services_.desktopFolder();
        std::error_code ec;
        auto folder = paths::desktop();
        if (std::filesystem::is_directory(folder, ec)) return folder;
        return std::nullopt;
    };
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6 || std::abs(y) > 1e6) return std::nullopt;
    const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
    auto window = services_.windowAtPoint ? services_.windowAtPoint(px, py)
                                          : windowlist::windowAtPoint(px, py, static_cast<int>(getpid()));
    // No window: the bare desktop; the desktop's own window: its folder; any other window: the caller's.
    if (!window || window->desktop) return desktop();
    return std::nullopt;
}

std::optional<std::filesystem::path> HostController::dropFolder(const ControlledSession& session, double fx, double fy) const {
    const std::uint32_t shown = session.ownDisplay.value_or(displayID);
    std::optional<FocusTracker::Rect> rect;
    if (services_.focusSources && services_.focusSources->reference) rect = services_.focusSources->reference(shown);
    else rect = FocusTracker::thisDisplay().reference(shown);
    if (!rect || !std::isfinite(fx) || !std::isfinite(fy)) return std::nullopt;
    const double x = rect->x + fx * rect->width, y = rect->y + fy * rect->height;
    auto folder = dropFolderAt(x, y);
    log::write("host", fmt::format("dropped at {:.0f},{:.0f} \u2013 into {}", x, y,
                                   folder ? folder->filename().string() : std::string("Downloads")));
    return folder;
}

void HostController::answerDragQuery(const std::shared_ptr<ControlledSession>& session, const std::vector<DragItem>& items) {
    if (!session) return;
    Json list = Json::array();
    for (const auto& item : items) {
        if (relayPathParts(item.path)) relayFetch().offered(session->id, item.path);
        list.push_back(Json{{"path", item.path}, {"dir", item.dir}});
    }
    session->sendControl(Json{{"t", "drag-files"}, {"items", std::move(list)}});
}

}  // namespace kn
