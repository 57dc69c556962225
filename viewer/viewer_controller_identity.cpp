// The host proves who it is on every connection before typed input reaches it: each side signs a
// transcript over both DTLS fingerprints and sends it as "auth" on "input"; the viewer checks the
// host's against the key pinned for that computer and, with an unattended access key, the password
// proof. The decisions are PeerVerification's, shared with the host; this file is the viewer's use of
// them: when to check, what to show, when typing goes and when the session ends.

#include "connect/channel_message_codec.h"
#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

const std::string kDroppedTypingNotice = "What you typed while the connection was being checked wasn't sent.";
constexpr auto kNoticeTime = std::chrono::seconds(6);
constexpr std::string_view kSecurityFailed = "security-failed";

std::optional<std::string_view> viewOf(const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

}  // namespace

std::optional<crypto::ByteView> ViewerController::proofInUse() const {
    if (!session.accessKey || session.lanWithholdsPassword) return std::nullopt;
    return crypto::ByteView(*session.accessKey);
}

void ViewerController::logSecurity() const {
    PeerVerification::logState("viewer", security.verification, security.securityCode);
}

void ViewerController::setVerification(PeerVerification state) {
    security.verification = std::move(state);
    logSecurity();
    changed("verification");
}

void ViewerController::checkHostIdentity(ViewerChannel& input) {
    if (!channels.peer) return;
    security.hostProved = false;
    bool dropped = !security.heldInput.empty();
    if (dropped) setNotice(kDroppedTypingNotice);
    else if (session.notice == checkingSecurityNotice()) setNotice(std::nullopt);
    if (dropped) {
        std::weak_ptr<ViewerController> weak = weak_from_this();
        dispatch::mainQueue().asyncAfter(kNoticeTime, [weak] {
            auto v = weak.lock();
            if (v && v->session.notice == kDroppedTypingNotice) v->setNotice(std::nullopt);
        });
    }
    security.heldInput.clear();  // dropped, never sent: they were typed for the connection that went
    security.authSent = false;
    security.securityCode.reset();
    setVerification(PeerVerification::checking());
    auto local = channels.peer->localDescription();
    auto remote = channels.peer->remoteDescription();
    security.securityCode = PeerVerification::comparisonCode(viewOf(local), viewOf(remote));
    changed("securityCode");
    sendAuth(input);
    security.authTimer.cancel();
    std::weak_ptr<ViewerController> weak = weak_from_this();
    security.authTimer = dispatch::mainQueue().asyncAfter(kAuthWait, [weak] {
        if (auto v = weak.lock()) v->authTimedOut(0);
    });
}

void ViewerController::sendAuth(ViewerChannel& input) {
    if (security.authSent || !input.isOpen() || !channels.peer) return;
    const auto& key = PeerVerification::deviceKey();
    if (!key) return;
    auto local = channels.peer->localDescription();
    auto remote = channels.peer->remoteDescription();
    auto message = PeerVerification::authMessage(*key, "viewer", viewOf(local), viewOf(remote), session.remoteID,
                                                 proofInUse(), proofKeys);
    if (!message) return;
    security.authSent = true;
    if (!input.isOpen()) return;
    auto encoded = connect::encodeChannelMessage(*message, false);
    if (encoded) input.send({std::string(encoded->data.begin(), encoded->data.end()), false});
}

namespace {

void endForSecurity(ViewerController& viewer, const std::string& text) {
    viewer.security.heldInput.clear();
    viewer.endSession(text, std::string(kSecurityFailed));
    // However the session's end is carried out, a host that failed the check keeps no live session.
    if (viewer.session.phase.kind != ViewerController::Phase::Kind::ended)
        viewer.setPhase(ViewerController::Phase::ended(text));
}

}  // namespace

void ViewerController::authTimedOut(int extensions) {
    if (security.hostProved) return;
    auto phase = session.phase.kind;
    // The check can begin before the session counts as connected. A timer that fired then must come
    // back, or a pinned host that never proves would hold the session in "checking" with typing held.
    if (phase == Phase::Kind::connecting || phase == Phase::Kind::reconnecting) {
        std::weak_ptr<ViewerController> weak = weak_from_this();
        security.authTimer = dispatch::mainQueue().asyncAfter(kAuthWait, [weak, extensions] {
            if (auto v = weak.lock()) v->authTimedOut(extensions);
        });
        return;
    }
    if (phase != Phase::Kind::connected) return;
    PeerVerification::ViewerTimeout facts;
    facts.waited = extensions;
    facts.rttMs = channels.rttMs;
    facts.loss = channels.recentLoss;
    facts.pinned = PinStore::shared().pin("host", session.remoteID).pinned();
    auto decision = PeerVerification::timeoutOnViewer(facts);
    if (decision.waitLonger) {
        std::weak_ptr<ViewerController> weak = weak_from_this();
        security.authTimer = dispatch::mainQueue().asyncAfter(kAuthWait, [weak, extensions] {
            if (auto v = weak.lock()) v->authTimedOut(extensions + 1);
        });
        return;
    }
    if (decision.failure)
        return endForSecurity(*this, PeerVerification::viewerWarning(*decision.failure, groupedID(session.remoteID)));
    if (decision.state) setVerification(*decision.state);
    releaseHeldInput();
}

void ViewerController::hostAuthReceived(const Json& message) {
    // After the end (a failed check among others) no later answer may turn the verdict round.
    if (!channels.peer || security.hostProved || session.phase.kind == Phase::Kind::ended) return;
    auto local = channels.peer->localDescription();
    auto remote = channels.peer->remoteDescription();
    auto proof = proofInUse();
    auto result = PeerVerification::verify(message, "host", viewOf(local), viewOf(remote), session.remoteID, proof,
                                           proofKeys);
    auto pinned = PinStore::shared().pin("host", session.remoteID);
    bool lanKnows = services.links && services.links->lanKnowsKey(session.remoteID);
    // A resumed connection rests on the key pinned before: a host that admitted a session by the access
    // password shown there holds no password afterwards, so it cannot prove one back.
    auto decision = PeerVerification::decideOnViewer(result, proof.has_value() && !session.resumeAsked, pinned, lanKnows);
    if (result) security.hostProved = true;
    if (decision.failure) {
        security.authTimer.cancel();
        return endForSecurity(*this, PeerVerification::viewerWarning(*decision.failure, groupedID(session.remoteID)));
    }
    if (!result) return;  // decideOnViewer fails every unverified answer; kept for the reader
    security.authTimer.cancel();
    if (decision.pin) PeerVerification::pinKey(result->key, false, session.remoteID);
    if (decision.state) setVerification(*decision.state);
    if (session.phase.kind == Phase::Kind::connected) releaseHeldInput();
    if (services.half) services.half->startOwnLink(*this);
}

void ViewerController::releaseHeldInput() {
    auto held = std::exchange(security.heldInput, {});
    if (session.notice == checkingSecurityNotice()) setNotice(std::nullopt);
    for (auto& message : held) sendOnChannel(std::move(message));
}

}  // namespace kn
