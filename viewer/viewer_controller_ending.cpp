// Ending the session and reporting its figures: each dropped connection's once, through the server
// link current when it was accepted, and the whole session's with the "bye". Figures that do not reach
// the server go back into the running ones, so the next report carries them.

#include "viewer/viewer_controller.h"

#include "platform/log/log.h"

namespace kn {

namespace {

std::string jsonText(const std::optional<Json>& value) { return value ? value->dump() : "none"; }

}  // namespace

void ViewerController::endSession(const std::string& text, const std::string& code, std::function<void()> completion) {
    if (session.phase.kind == Phase::Kind::ended) {
        if (completion) completion();
        return;
    }
    auto& c = connect;
    c.waking = false;
    c.endCode = code;
    // The other half first: the carried call goes back and the tunnels close before the "bye".
    if (services.half) services.half->endSession(*this, text, code);
    if (services.recorder && services.recorder->isRecording()) services.recorder->stopRecording(*this);
    stopRecording();
    releaseModifiers();
    setClipboardWatch(false);

    SignalMessage::ByeStats stats;
    stats.route = c.route;
    stats.endReason = code;
    stats.own = c.ownOutcome;
    if (c.route == "relay") stats.relayKind = c.relayKind;
    SessionFigures::Connection summary;
    if (services.figures) summary = services.figures->summary();
    stats.quality = summary.quality;
    stats.data = summary.traffic;
    log::write("viewer", "session statistics: route " + c.route.value_or("unknown") + ", KestrelonRTC " +
                             c.ownOutcome.value_or("not tried") + ", quality " + jsonText(summary.quality) +
                             ", data " + (services.figures ? services.figures->trafficLogText() : "none"));
    SignalMessage bye("bye");
    bye.stats = std::move(stats);
    sendBye(std::move(bye), std::move(completion));

    if (services.half) services.half->dropConnection(*this);
    // Typing still held for the identity check never leaves once the session is over.
    security.heldInput.clear();
    c.reconnectDeadline.reset();
    c.triedReconnecting = false;
    movePhase(Phase::ended(text));
}

void ViewerController::sendBye(SignalMessage bye, std::function<void()> completion) {
    auto sid = std::exchange(connect.figuresSid, std::nullopt);
    auto done = [completion = std::move(completion)] {
        if (completion) completion();
    };
    if (!session.signaling) return done();
    const bool server = !session.signalingIsLAN && services.links && services.links->clientID(*session.signaling);
    if (sid && server) {
        auto figures = services.figures;
        if (figures && bye.stats && bye.stats->quality) figures->keepPending(*sid, *bye.stats->quality);
        // Kept figures are dropped only once the server took them; otherwise they wait for a later send.
        services.links->closeReporting(*session.signaling, {std::move(bye)},
                                       [figures, sid = *sid, done = std::move(done)](bool taken) mutable {
                                           if (taken && figures) figures->dropPending(sid);
                                           done();
                                       });
        return;
    }
    session.signaling->close({std::move(bye)}, std::move(done));
}

void ViewerController::sendConnectionFigures() {
    auto& c = connect;
    if (auto sid = std::exchange(c.figuresSid, std::nullopt); sid && services.figures)
        services.figures->dropPending(*sid);
    if (!c.figuresOwed || !session.signaling || session.signalingIsLAN || !services.links ||
        !session.signaling->isOpen() || services.links->clientID(*session.signaling) != c.figuresOwed)
        return;
    c.figuresOwed.reset();
    if (!services.figures) return;
    countOwnTraffic();  // the own transport's bytes join the connection's before it is reported
    auto summary = services.figures->summary();
    if (!summary.quality && !summary.traffic) return;
    auto figures = services.figures->takeConnection();

    SignalMessage::ByeStats stats;
    stats.route = c.route;
    stats.endReason = "network";
    stats.own = c.ownOutcome;
    if (c.route == "relay") stats.relayKind = c.relayKind;
    stats.quality = figures.quality;
    stats.data = figures.traffic;
    stats.diag = ByeDiag{};
    const auto number = c.connectionNumber;
    log::write("viewer", "connection " + std::to_string(number) + " dropped – its statistics: route " +
                             c.route.value_or("unknown") + ", KestrelonRTC " + c.ownOutcome.value_or("not tried") +
                             ", quality " + jsonText(figures.quality) + ", data " + services.figures->trafficLogText());
    c.ownOutcome.reset();
    SignalMessage message("stats");
    message.stats = std::move(stats);
    std::weak_ptr<ViewerController> weak = weak_from_this();
    services.links->closeReporting(*session.signaling, {std::move(message)},
                                   [weak, number, figures](bool taken) {
                                       dispatch::mainQueue().async([weak, number, figures, taken] {
                                           auto v = weak.lock();
                                           if (!v) return;
                                           if (taken) {
                                               log::write("viewer", "connection " + std::to_string(number) +
                                                                        "'s statistics taken by the server");
                                               return;
                                           }
                                           log::write("viewer", "connection " + std::to_string(number) +
                                                                    "'s statistics didn't reach the server – they "
                                                                    "go with the next connection's");
                                           if (v->services.figures) v->services.figures->putBack(figures);
                                       });
                                   });
}

}  // namespace kn
