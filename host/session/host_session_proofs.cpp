// The technician proves who they are over the connection itself: the opening facts start the proof,
// the technician's "auth" is checked against the pinned key and the unattended password, and a proof
// wait decides what happens when none comes.

#include <fmt/format.h>

#include "app/foundation/remote_info.h"
#include "host/session/host_session.h"
#include "platform/log/log.h"

namespace kn {

using namespace std::chrono_literals;

namespace {
constexpr auto kProofWait = 8s;

std::optional<std::string_view> sdpOf(const std::optional<webrtc::SessionDescription>& description) {
    if (!description) return std::nullopt;
    return std::string_view(description->sdp);
}
}  // namespace

std::optional<crypto::Bytes> HostSession::unattendedKey() {
    // The password that admitted the session, unattended or the access password shown on this computer.
    if (passwordKey) return crypto::Bytes(passwordKey->begin(), passwordKey->end());
    if (!unattended) return std::nullopt;
    if (auto h = owner()) return h->storedUnattendedKey();
    return std::nullopt;
}

void HostSession::setVerification(PeerVerification state) {
    verification_ = std::move(state);
    PeerVerification::logState("host", verification_, securityCode);
}

void HostSession::sendSessionFacts() {
    beginAuth();
    auto h = owner();
    if (remoteID.empty() && unattended && unattendedKey()) sendControl({{"t", "bind"}, {"v", 1}});
    if (h) h->sendDisplays(*this);
    lastInfo = RemoteInfo::local().infoMessage();
    sendControl(*lastInfo);
    if (h) h->sendCapabilities(*this);
    if (resumeToken) sendControl({{"t", "resume"}, {"token", *resumeToken}});
    if (h && h->screenHidden()) sendControl({{"t", "privacy"}, {"on", true}});
    sendControl(makeLimits());
}

void HostSession::beginAuth() {
    if (!pc || !owner()) return;
    technicianProved = false;
    authSent = false;
    auto local = pc->localDescription();
    auto remote = pc->remoteDescription();
    securityCode = PeerVerification::comparisonCode(sdpOf(local), sdpOf(remote));
    authTimer.cancel();
    std::weak_ptr<HostSession> weak = weak_from_this();
    authTimer = dispatch::mainQueue().asyncAfter(kProofWait, [weak] {
        if (auto s = weak.lock()) s->proofTimeout(0);
    });
}

void HostSession::sendAuth() {
    auto h = owner();
    if (authSent || !pc || !h) return;
    const auto& key = PeerVerification::deviceKey();
    if (!key) return;
    auto local = pc->localDescription();
    auto remote = pc->remoteDescription();
    auto secret = unattendedKey();
    auto message = PeerVerification::authMessage(*key, "host", sdpOf(local), sdpOf(remote), h->hostID(),
                                                 secret ? std::optional<crypto::ByteView>(*secret) : std::nullopt,
                                                 h->proofKeys());
    if (!message) return;
    authSent = true;
    sendControl(*message);
}

void HostSession::handleAuth(const Json& message) {
    auto h = owner();
    if (!pc || !h || technicianProved) return;
    auto local = pc->localDescription();
    auto remote = pc->remoteDescription();
    auto secret = unattendedKey();
    std::optional<crypto::ByteView> proof = secret ? std::optional<crypto::ByteView>(*secret) : std::nullopt;
    if (PeerVerification::isBrowserAuth(message, remoteID)) {
        if (!secret) return;
        technicianProved = true;
        auto decision = PeerVerification::decideBrowserOnHost(message, sdpOf(local), sdpOf(remote), h->hostID(), proof,
                                                              h->proofKeys());
        if (decision.failure) {
            log::write("host", "the browser's password proof doesn't match this connection");
            return h->failSecurityCheck(*this, *decision.failure);
        }
        if (decision.state) {
            log::write("host", "the browser proved the unattended password for this connection");
            setVerification(*decision.state);
        }
        return;
    }
    sendAuth();
    auto result = PeerVerification::verify(message, "viewer", sdpOf(local), sdpOf(remote), h->hostID(), proof, h->proofKeys());
    if (!result) return h->failSecurityCheck(*this, PeerVerification::Failure::failedCheck);
    technicianProved = true;
    PinStore::Pin pinned;
    if (!remoteID.empty()) pinned = PinStore::shared().pin("technician", remoteID);
    auto decision = PeerVerification::decideOnHost(result, unattended, pinned, remoteID);
    if (decision.failure) return h->failSecurityCheck(*this, *decision.failure);
    if (decision.pin && !remoteID.empty()) PeerVerification::pinKey(result->key, true, remoteID);
    if (decision.state) setVerification(*decision.state);
    startOwnLink();
}

void HostSession::proofTimeout(int waited) {
    auto h = owner();
    if (technicianProved || !connected) return;
    PeerVerification::HostTimeout facts;
    facts.waited = waited;
    facts.slowLink = link.slowLink;
    facts.lastRTT = judge.lastRTT;
    facts.lastLoss = judge.lastLoss;
    facts.pinned = !remoteID.empty() && PinStore::shared().pin("technician", remoteID).pinned();
    facts.unattended = unattended;
    facts.holdsProof = unattendedKey().has_value();
    facts.viaLAN = viaLAN;
    facts.browserBinds = browserBinds;
    facts.technicianID = remoteID;
    // Kept on purpose: an unattended session that never proves itself goes on "unverified" over the server
    // and from a browser that does not bind. Its password was already proven in the request, older
    // technicians' programs rely on this, and the security line records the state.
    auto decision = PeerVerification::timeoutOnHost(facts);
    if (decision.waitLonger) {
        log::write("host", fmt::format("no proof yet on a slow link (rtt {:.0f} ms, {:.0f} % lost), waiting longer",
                                       judge.lastRTT * 1000, judge.lastLoss * 100));
        std::weak_ptr<HostSession> weak = weak_from_this();
        authTimer = dispatch::mainQueue().asyncAfter(kProofWait, [weak, waited] {
            if (auto s = weak.lock()) s->proofTimeout(waited + 1);
        });
        return;
    }
    if (decision.failure) {
        if (h) h->failSecurityCheck(*this, *decision.failure);
        return;
    }
    if (decision.state) setVerification(*decision.state);
}

}  // namespace kn
