// Small parts of the session that others call: the picture switched on and off with the window, the
// freshness of a display choice, the clipboard watch's tick, the server's status question with the
// reconnect rounds built on it, the traffic totals of a statistics report and the goodbye at quit.

#include <atomic>
#include <cmath>

#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

void ViewerController::clipboardTick() { syncClipboard(false); }

void ViewerController::pasteFallback(const std::weak_ptr<ViewerController>& weak, const std::string& id) {
    auto v = weak.lock();
    if (v && v->paste.pendingPasteID == id) v->sendPendingPaste();
}

void ViewerController::setPictureOn(bool on) {
    auto& w = windowPicture;
    if (on == w.pictureOn || !channels.input || !channels.input->isOpen()) return;
    w.pictureOn = on;
    sendToRemote({{"t", "visible"}, {"on", on}});
    // The watchdog measures from the picture's return, not from before the pause.
    if (on && picture.watch.codecOnAt)
        picture.watch.codecOnAt = std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
}

void ViewerController::pictureOffLater() {
    if (!windowPicture.pictureOn || !channels.input || !channels.input->isOpen()) return;
    windowPicture.pictureOn = false;
    sendToRemote({{"t", "visible"}, {"on", false}});
}

void ViewerController::windowVisibilityChanged() {
    auto& w = windowPicture;
    w.pictureOff.cancel();
    w.pictureOff = {};
    if (!w.windowShows && !recording.isRecording) {
        std::weak_ptr<ViewerController> weak = weak_from_this();
        w.pictureOff = dispatch::mainQueue().asyncAfter(kPictureOffWait, [weak] {
            if (auto v = weak.lock()) v->pictureOffLater();
        });
        return;
    }
    setPictureOn(true);
}

bool ViewerController::displayPickedRecently() {
    auto& picked = view.displayPicked;
    if (!picked) return false;
    if (dispatch::now() - picked->second > kDisplayPickFresh) {
        picked.reset();
        return false;
    }
    return true;
}

bool ViewerController::canAskStatus() const { return services.hostOnline || services.askStatus; }

void ViewerController::askStatus(std::function<void(std::optional<bool>)> completion) {
    std::weak_ptr<ViewerController> weak = weak_from_this();
    // The completion runs on the main queue and only while this controller lives.
    auto answered = [weak, completion = std::move(completion)](std::optional<bool> online) mutable {
        dispatch::mainQueue().async([weak, completion = std::move(completion), online] {
            if (weak.lock() && completion) completion(online);
        });
    };
    if (services.hostOnline) return services.hostOnline(session.remoteID, std::move(answered));
    if (!services.askStatus) return;
    const auto id = session.remoteID;
    services.askStatus(id, [id, answered = std::move(answered)](std::optional<std::string> body) mutable {
        const auto answer = readStatusAnswer(body, id);
        answered(answer == StatusAnswer::unknown ? std::nullopt : std::optional<bool>(answer == StatusAnswer::reachable));
    });
}

void ViewerController::askStatusAfterWake() {
    std::weak_ptr<ViewerController> weak = weak_from_this();
    if (!canAskStatus()) {
        // Nothing to ask with: unknown, so the wait asks again at its next turn.
        remoteWokeUp(std::nullopt);
        return;
    }
    askStatus([weak](std::optional<bool> online) {
        if (auto v = weak.lock()) v->remoteWokeUp(online);
    });
}

void ViewerController::tryReconnect() {
    if (session.phase.kind != Phase::Kind::reconnecting || !canAskStatus()) return;
    if (connect.reconnectDeadline && dispatch::now() >= *connect.reconnectDeadline) {
        endSession(connect.lastDropReason.value_or("") + " Reconnecting failed.", "network");
        return;
    }
    std::weak_ptr<ViewerController> weak = weak_from_this();
    askStatus([weak](std::optional<bool> online) {
        if (auto v = weak.lock()) v->takeStatusAnswer(online);
    });
}

void ViewerController::takeStatusAnswer(std::optional<bool> online) {
    // Unknown (no answer, a broken one) counts as not online: another round after 3 s.
    const bool up = online == true;
    auto& poll = connect.statusPoll;
    poll.cancel();
    std::weak_ptr<ViewerController> weak = weak_from_this();
    const dispatch::Duration wait =
        up ? dispatch::Duration(std::chrono::milliseconds(500)) : dispatch::Duration(std::chrono::seconds(3));
    poll = dispatch::mainQueue().asyncAfter(wait, [weak, up] {
        if (auto v = weak.lock()) v->reconnectIfOnline(up);
    });
}

void ViewerController::reconnectIfOnline(bool online) {
    if (session.phase.kind != Phase::Kind::reconnecting) return;
    if (!online) return tryReconnect();
    // Half awake with every display asleep: the displays' wake starts the new connection.
    if (waitsForDisplays) return;
    connect.hostOffline = false;
    if (session.signaling && !session.signaling->isOpen()) session.signaling->open();
}

std::pair<double, double> ViewerController::trafficTotals(const webrtc::StatsReport& report, double add) {
    double received = 0, sent = 0;
    auto value = [](const webrtc::StatsEntry& entry, const char* key) {
        auto n = entry.number(key);
        return n && std::isfinite(*n) && *n > 0 ? *n : 0.0;
    };
    for (const auto& entry : report.entries) {
        if (entry.type == "inbound-rtp") {
            received += value(entry, "bytesReceived") + value(entry, "headerBytesReceived");
        } else if (entry.type == "outbound-rtp") {
            sent += value(entry, "bytesSent") + value(entry, "headerBytesSent");
        } else if (entry.type == "data-channel") {
            const auto label = entry.text("label").value_or("");
            // Speed-test lanes measure the link, they are not the session's traffic; the own codec
            // counts the picture bytes of "screen" itself.
            if (label.starts_with("speed|")) continue;
            sent += value(entry, "bytesSent");
            if (label != "screen") received += value(entry, "bytesReceived");
        }
    }
    return {received + add, sent};
}

std::optional<tools::RgbaImage> ViewerController::frameImage(
    const std::function<std::optional<tools::RgbaImage>(const webrtc::VideoFrame&)>& renderer,
    const webrtc::VideoFrame& frame) {
    std::optional<tools::RgbaImage> image;
    if (renderer) image = renderer(frame);
    if (!image) image = tools::rgbaOf(frame);
    return image;
}

void ViewerController::endForQuit(bool final, std::function<void()> leave) {
    auto done = [leave = std::move(leave)] {
        if (leave) leave();
    };
    if (session.phase.kind == Phase::Kind::ended) return done();
    auto& c = connect;
    if (picture.codec && services.figures)
        services.figures->codecBytesReceived(picture.codec->decoder().arrival().arrivedBytes);

    SignalMessage::ByeStats stats;
    stats.route = c.route;
    stats.endReason = "technician-quit";
    stats.own = c.ownOutcome;
    if (c.route == "relay") stats.relayKind = c.relayKind;
    SessionFigures::Connection summary;
    if (services.figures) summary = services.figures->summary();
    stats.quality = summary.quality;
    stats.data = summary.traffic;
    log::write("viewer", "session statistics: route " + c.route.value_or("unknown") + ", KestrelonRTC " +
                             c.ownOutcome.value_or("not tried") + ", quality " +
                             (summary.quality ? summary.quality->dump() : "none") + ", data " +
                             (services.figures ? services.figures->trafficLogText() : "none"));
    SignalMessage bye("bye");
    bye.reason = "The technician quit Kestrelon.";
    if (final) bye.final = true;
    bye.code = "technician-quit";
    bye.stats = std::move(stats);
    // The goodbye is handed over before the phase changes.
    sendBye(std::move(bye), std::move(done));
    movePhase(Phase::ended("Kestrelon quit"));
}

bool ViewerController::endAllForQuit(const std::vector<std::shared_ptr<ViewerController>>& viewers,
                                     std::function<void()> done) {
    // The goodbyes' completions may run on any thread.
    struct Count {
        std::atomic<int> held = 1;
        std::function<void()> done;
        void leave() {
            if (--held == 0 && done) std::exchange(done, nullptr)();
        }
    };
    auto count = std::make_shared<Count>();
    count->done = std::move(done);
    bool any = false;
    for (const auto& viewer : viewers) {
        if (!viewer || viewer->session.phase.kind == Phase::Kind::ended) continue;
        any = true;
        ++count->held;
        viewer->endForQuit(true, [count] { count->leave(); });
    }
    if (!any) {
        count->done = nullptr;
        return false;
    }
    count->leave();
    return true;
}

}  // namespace kn
