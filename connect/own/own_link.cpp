#include "connect/own/own_link.h"

#include <fmt/format.h>

#include "connect/engine/rtc_session.h"
#include "connect/network_reach.h"
#include "connect/own/own_tunnel.h"
#include "connect/server_addresses.h"
#include "connect/transport_servers.h"
#include "platform/log/log.h"

namespace kn {

namespace {

std::string pathName(long value) {
    if (value == 3) return "tunnel";
    if (value == 2) return "relay";
    return "direct";
}

int pathRank(const std::string& path) {
    if (path == "direct") return 2;
    if (path == "relay") return 1;
    return 0;
}

std::string failureText(long reason) {
    switch (reason) {
        case 1: return "failed-ice";
        case 2: return "failed-dtls";
        case 3: return "failed-auth";
        case 4: return "failed-timeout";
        default: return "failed";
    }
}

// The first blank-separated word after " typ ".
std::string candidateType(const std::string& line) {
    auto at = line.find(" typ ");
    if (at == std::string::npos) return {};
    auto rest = line.substr(at + 5);
    return rest.substr(0, rest.find(' '));
}

// The drain's queue, shared by every link and never destroyed, so that a link whose last reference
// goes inside a drain step does not take its own worker with it.
std::shared_ptr<dispatch::Queue> utilityQueue() {
    static auto* queue = new std::shared_ptr<dispatch::Queue>(dispatch::makeSerialQueue("kestrelon.own.drain"));
    return *queue;
}

}  // namespace

std::shared_ptr<OwnLink> OwnLink::make(Role role, std::string myID, std::string peerID, Signal signal,
                                       std::function<void(crypto::Bytes)> picture,
                                       std::function<void(std::uint32_t, crypto::Bytes)> input,
                                       OwnConnection::Options options) {
    std::shared_ptr<OwnLink> link(new OwnLink(role, std::move(myID), std::move(peerID), std::move(signal),
                                              std::move(picture), std::move(input), std::move(options)));
    link->wire();
    return link;
}

OwnLink::OwnLink(Role role, std::string myID, std::string peerID, Signal signal,
                 std::function<void(crypto::Bytes)> picture, std::function<void(std::uint32_t, crypto::Bytes)> input,
                 OwnConnection::Options options)
    : connection_(std::make_shared<OwnConnection>(role, std::move(myID), std::move(peerID), std::move(options))),
      signal_(std::move(signal)), picture_(std::move(picture)), input_(std::move(input)),
      arrivals_(dispatch::makeSerialQueue("kestrelon.own.pictures")),
      utility_(utilityQueue()) {}

OwnLink::~OwnLink() { connection_->stop(); }

void OwnLink::wire() {
    std::weak_ptr<OwnLink> weak = weak_from_this();
    connection_->onState = [weak](std::uint32_t event, long value) {
        if (auto self = weak.lock()) self->handleEvent(event, value);
    };
    connection_->onMessage = [weak](std::uint32_t kind, crypto::Bytes payload) {
        if (auto self = weak.lock()) self->receive(kind, std::move(payload));
    };
    connection_->onAcked = [weak](std::uint32_t id, std::uint32_t kind, std::uint32_t tag) {
        if (auto self = weak.lock()) self->acked(id, kind, tag);
    };
    connection_->onDropped = [weak](std::uint32_t id, std::uint32_t kind, std::uint32_t tag) {
        if (auto self = weak.lock()) self->ackInput(id, kind, tag);
    };
}

std::string OwnLink::sides() const {
    return std::string("(") + OwnConnection::roleText(connection_->role) + " to " + connection_->peerID + ")";
}

void OwnLink::logLine(const std::string& text) const { log::line(text); }

void OwnLink::onMain(std::function<void(OwnLink&)> work) {
    dispatch::mainQueue().async([self = shared_from_this(), work = std::move(work)] { work(*self); });
}

bool OwnLink::start(const std::vector<IceServerConfig>& ice, bool tunnel, bool move, bool hold) {
    {
        std::lock_guard g(lock_);
        holds_ = hold;
    }
    if (!connection_->start(OwnConnection::servers(ice))) return false;
    started_ = true;
    ice_ = ice;
    if (serverURL.empty()) serverURL = kn::serverURL();
    tunnelAllowed_ = tunnel && turnCredentials(ice) && !tunnelEndpoints(ice, serverURL).empty();
    unsigned mode = 0;
    if (tunnelAllowed_) {
        std::lock_guard g(reachLock());
        mode = reachFlags().bridgeNeeded ? 3 : 1 + 2 * unsigned(reachFlags().udpRestricted);
    }
    if (move) mode += 4;
    connection_->withSession([mode](rtc_session* s) { rtc_session_set_path_mode(s, mode); });
    if (move && tunnelAllowed_) {
        std::weak_ptr<OwnLink> weak = weak_from_this();
        auto token = NotificationCenter::shared().observe("Kestrelon.networkChanged", [weak](const Json&) {
            if (auto self = weak.lock()) self->networkChanged();
        });
        std::lock_guard g(lock_);
        networkObserver_ = std::move(token);
    }
    if (auto remote = std::exchange(pendingRemote_, std::nullopt)) takeRemoteDescription(*remote);
    for (const auto& text : std::exchange(pendingCandidates_, {}))
        if (connection_->sessionUnlocked()) connection_->addRemoteLines(text);
    return true;
}

void OwnLink::handleEvent(std::uint32_t event, long value) {
    switch (event) {
        case RTC_EVENT_DESCRIPTION: onMain([](OwnLink& l) { l.announceLocal(true); }); break;
        case RTC_EVENT_PATH: {
            std::lock_guard g(lock_);
            path_ = pathName(value);
            pathNow_ = path_;
            break;
        }
        case RTC_EVENT_AUTHENTICATED: {
            bool peer, can;
            std::string path;
            {
                std::lock_guard g(lock_);
                ready_ = true;
                peer = peerReady_;
                can = carrying_ || !holds_;
                path = path_;
            }
            logLine("Kestrelon: the KestrelonRTC connection is up and the other side is authenticated " + sides());
            onMain([path, peer, can](OwnLink& l) { l.becameReady(path, peer, can); });
            break;
        }
        case RTC_EVENT_FAILED: {
            {
                std::lock_guard g(lock_);
                ready_ = false;
            }
            onMain([value](OwnLink& l) {
                if (l.onOutcome) l.onOutcome(failureText(value));
                if (l.onFailed) l.onFailed();
            });
            logLine(fmt::format("Kestrelon: the KestrelonRTC connection failed (reason {}); the lanes carry the picture {}",
                                value, sides()));
            break;
        }
        case RTC_EVENT_LINES: onMain([](OwnLink& l) { l.announceLocal(false); }); break;
        case RTC_EVENT_TUNNEL:
            onMain([value](OwnLink& l) {
                if (value != 0)
                    l.openTunnel(true);
                else
                    l.closeTunnel();
            });
            break;
        case RTC_EVENT_PATH_CHANGED: {
            bool look, ready;
            std::optional<std::string> better;
            {
                std::lock_guard g(lock_);
                pathNow_ = pathName(value);
                look = ready_ && peerReady_;
                better = betterPath(path_, value);
                if (better) path_ = *better;
                ready = ready_;
            }
            if (look)
                onMain([](OwnLink& l) {
                    if (l.onLook) l.onLook();
                });
            if (better && ready)
                onMain([name = *better](OwnLink& l) {
                    if (l.onOutcome) l.onOutcome(name);
                });
            break;
        }
        default: break;
    }
}

std::optional<std::string> OwnLink::betterPath(const std::string& current, long value) {
    std::string name = pathName(value);
    if (pathRank(name) > pathRank(current)) return name;
    return std::nullopt;
}

void OwnLink::becameReady(const std::string& path, bool peerReady, bool canSend) {
    if (onOutcome) onOutcome(path);
    sendSignal({{"t", "own-ready"}});
    if (!peerReady) return;
    if (onLook) onLook();
    if (canSend && onReady) onReady();
}

void OwnLink::announceLocal(bool description) {
    rtc_session* s = connection_->sessionUnlocked();
    if (!s) return;
    std::string buffer(RTC_SESSION_TEXT_BYTES, '\0');
    long length = description ? rtc_session_local_description(s, buffer.data(), buffer.size())
                              : long(rtc_session_take_lines(s, buffer.data(), buffer.size()));
    if (length <= 0) return;
    buffer.resize(std::strlen(buffer.c_str()));
    if (description)
        sendSignal({{"t", "own"}, {"desc", buffer}});
    else
        sendSignal({{"t", "own-cand"}, {"cand", buffer}});
}

void OwnLink::sendSignal(Json message) {
    {
        std::lock_guard g(lock_);
        if (stopping_) return;
    }
    if (auto d = message.find("desc"); d != message.end() && d->is_string())
        noteCandidates(*d, true);
    else if (auto c = message.find("cand"); c != message.end() && c->is_string())
        noteCandidates(*c, true);
    if (signal_) signal_(std::move(message));
}

void OwnLink::noteCandidates(const std::string& text, bool told) {
    std::vector<std::string> kept;
    std::size_t from = 0;
    while (from <= text.size()) {
        auto end = text.find('\n', from);
        std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (line.ends_with('\r')) line.pop_back();  // descriptions end their lines with CR LF
        if (line.find("candidate:") != std::string::npos && line.find(" typ ") != std::string::npos)
            kept.push_back(std::move(line));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    std::lock_guard g(lock_);
    auto& set = told ? toldCandidates_ : heardCandidates_;
    for (auto& line : kept)
        if (set.size() < maxCandidateLines) set.insert(std::move(line));
}

void OwnLink::handleSignal(const Json& message) {
    if (!message.is_object()) return;
    auto t = message.find("t");
    if (t != message.end() && t->is_string() && *t == "own-tunnel") {
        openTunnel(false);
        return;
    }
    auto cand = message.find("cand");
    auto desc = message.find("desc");
    bool hasCand = cand != message.end() && cand->is_string();
    bool hasDesc = desc != message.end() && desc->is_string();
    if (hasCand)
        noteCandidates(cand->get<std::string>(), false);
    else if (hasDesc)
        noteCandidates(desc->get<std::string>(), false);
    if (hasCand) {
        if (started_) {
            if (connection_->sessionUnlocked()) connection_->addRemoteLines(cand->get<std::string>());
        } else if (pendingCandidates_.size() < maxEarlyCandidates) {
            pendingCandidates_.push_back(cand->get<std::string>());
        }
        return;
    }
    if (hasDesc) takeRemoteDescription(desc->get<std::string>());
}

void OwnLink::takeRemoteDescription(const std::string& text) {
    if (!started_) {
        pendingRemote_ = text;
        return;
    }
    if (connection_->sessionUnlocked()) connection_->applyRemoteDescription(text);
    if (tunnelWanted_) {
        tunnelWanted_ = false;
        openTunnel(false);
    }
}

void OwnLink::tunnelGone() {
    connection_->withSession([](rtc_session* s) { rtc_session_tunnel_gone(s); });
}

void OwnLink::openTunnel(bool announce) {
    {
        std::lock_guard g(lock_);
        if (tunnel_ || !tunnelAllowed_ || stopping_) return;
    }
    auto pair = connection_->tunnelPair();
    if (!pair) {
        tunnelWanted_ = true;
        return;
    }
    auto endpoints = tunnelEndpoints(ice_, serverURL);
    auto credentials = turnCredentials(ice_);
    if (!credentials || endpoints.empty()) {
        tunnelGone();
        return;
    }
    auto tunnel = OwnTunnel::make(endpoints, *pair, OwnConnection::roleText(connection_->role), credentials->user,
                                  credentials->pass);
    // A user name that would break the header line opens nothing; the engine stops waiting for it.
    if (!tunnel->pairingLine()) {
        logLine("Kestrelon: KestrelonRTC tunnel " + sides() + ": the relay's user name cannot be sent");
        tunnelGone();
        return;
    }
    std::weak_ptr<OwnLink> weakLink = weak_from_this();
    std::weak_ptr<OwnConnection> weakConnection = connection_;
    std::weak_ptr<OwnTunnel> weakTunnel = tunnel;
    tunnel->onDatagram = [weakConnection](crypto::Bytes bytes) {
        if (auto c = weakConnection.lock()) c->tunnelInput(bytes);
    };
    tunnel->onPaired = [weakConnection, weakTunnel] {
        auto c = weakConnection.lock();
        auto t = weakTunnel.lock();
        if (c && t) c->attachTunnel(t);
    };
    tunnel->onAlone = [weakConnection] {
        if (auto c = weakConnection.lock()) c->detachTunnel();
    };
    tunnel->onGone = [weakLink, weakConnection, weakTunnel] {
        if (auto c = weakConnection.lock()) {
            c->detachTunnel();
            c->withSession([](rtc_session* s) { rtc_session_tunnel_gone(s); });
        }
        auto link = weakLink.lock();
        auto t = weakTunnel.lock();
        if (link && t) {
            std::lock_guard g(link->lock_);
            if (link->tunnel_ == t) link->tunnel_.reset();
        }
    };
    {
        std::lock_guard g(lock_);
        tunnel_ = tunnel;
    }
    tunnel->start();
    if (announce) sendSignal({{"t", "own-tunnel"}});
    logLine("Kestrelon: KestrelonRTC tunnel " + sides() + ": opening, first through " + endpoints.front());
}

void OwnLink::closeTunnel() {
    connection_->detachTunnel();
    std::shared_ptr<OwnTunnel> tunnel;
    {
        std::lock_guard g(lock_);
        tunnel = std::move(tunnel_);
    }
    if (!tunnel) return;
    tunnel->close();
    logLine("Kestrelon: KestrelonRTC tunnel " + sides() + ": closed, ICE carries the connection");
}

OwnLink::State OwnLink::state() {
    std::lock_guard g(lock_);
    return {ready_, peerReady_, holds_, carrying_};
}

bool OwnLink::canSend() {
    std::lock_guard g(lock_);
    return ready_ && peerReady_ && (carrying_ || !holds_);
}

bool OwnLink::sendInput(crypto::ByteView message, bool binary, std::uint32_t kind, bool acknowledged) {
    if (!canSend() || message.size() > maxChannelMessage) return false;
    crypto::Bytes payload;
    payload.reserve(message.size() + 1);
    payload.push_back(binary ? 1 : 0);
    payload.insert(payload.end(), message.begin(), message.end());
    std::uint32_t sequence = connection_->send(payload, kind, std::int32_t(acknowledged ? numberedTag : 0));
    if (acknowledged && sequence != 0) recordInput(sequence, crypto::Bytes(message.begin(), message.end()), binary);
    return sequence != 0;
}

void OwnLink::recordInput(std::uint32_t sequence, crypto::Bytes message, bool binary) {
    std::lock_guard g(inputLock_);
    if (!tracksInput_) return;
    if (ackedBeforeRecorded_.erase(sequence)) return;
    unackedInput_[sequence] = {std::move(message), binary};
}

void OwnLink::acked(std::uint32_t id, std::uint32_t kind, std::uint32_t tag) {
    if (tag == carryTag)
        carryAcked();
    else
        ackInput(id, kind, tag);
}

void OwnLink::ackInput(std::uint32_t id, std::uint32_t kind, std::uint32_t tag) {
    if (kind != 0 || tag != numberedTag) return;
    std::lock_guard g(inputLock_);
    if (!tracksInput_) return;
    if (!unackedInput_.erase(id)) ackedBeforeRecorded_.insert(id);
}

void OwnLink::carryAcked() {
    std::function<void()> confirmed;
    {
        std::lock_guard g(lock_);
        confirmed = std::exchange(carryConfirmed_, nullptr);
    }
    if (confirmed) dispatch::mainQueue().async(std::move(confirmed));
}

std::vector<std::pair<crypto::Bytes, bool>> OwnLink::takeUnackedInput() {
    std::lock_guard g(inputLock_);
    tracksInput_ = false;
    ackedBeforeRecorded_.clear();
    std::vector<std::pair<crypto::Bytes, bool>> out;
    for (auto& [sequence, entry] : unackedInput_) out.push_back(std::move(entry));
    unackedInput_.clear();
    return out;
}

bool OwnLink::sendPicture(crypto::ByteView bytes) {
    if (!canSend()) return false;
    return connection_->send(bytes, 3, 0) != 0;
}

bool OwnLink::sendFileFrame(crypto::ByteView bytes, bool burst) {
    if (!canSend()) return false;
    if (burst)
        connection_->withSession([](rtc_session* s) { rtc_session_mark_burst(s, rtc_session_clock()); });
    return connection_->send(bytes, 5, 0) != 0;
}

void OwnLink::askCarry(crypto::ByteView message, bool binary, std::function<void()> confirmation) {
    {
        std::lock_guard g(lock_);
        if (!ready_ || !peerReady_) return;
        if (confirmation) carryConfirmed_ = std::move(confirmation);
    }
    if (message.size() > maxChannelMessage) return;
    crypto::Bytes payload(message.size() + 1);
    payload[0] = binary ? 1 : 0;
    std::copy(message.begin(), message.end(), payload.begin() + 1);
    connection_->send(payload, 0, std::int32_t(carryTag));
}

void OwnLink::carry() {
    bool fire;
    {
        std::lock_guard g(lock_);
        bool ableBefore = holds_ ? carrying_ : true;
        carrying_ = true;
        fire = ready_ && peerReady_ && !ableBefore;
    }
    if (fire && onReady) onReady();
}

void OwnLink::markPeerReady() {
    bool ready, can;
    {
        std::lock_guard g(lock_);
        peerReady_ = true;
        ready = ready_;
        can = carrying_ || !holds_;
    }
    if (!ready) return;
    if (onLook) onLook();
    if (can && onReady) onReady();
}

void OwnLink::receive(std::uint32_t kind, crypto::Bytes bytes) {
    switch (kind) {
        case 0:
        case 1:
        case 2:
            if (input_) input_(kind, std::move(bytes));
            break;
        case 3:
            arrivals_->async([weak = weak_from_this(), bytes = std::move(bytes)]() mutable {
                if (auto self = weak.lock(); self && self->picture_) self->picture_(std::move(bytes));
            });
            break;
        case 4:
            if (input_) input_(2, std::move(bytes));
            break;
        case 5:
            if (onFileFrame) onFileFrame(std::move(bytes));
            break;
        default: break;
    }
}

std::int64_t OwnLink::pendingBytes() {
    std::uint64_t all = 0, files = 0;
    connection_->withSession([&](rtc_session* s) { all = rtc_session_queued_bytes(s); });
    connection_->withSession([&](rtc_session* s) { files = rtc_session_queued_file_bytes(s); });
    return all > files ? std::int64_t(all - files) : 0;
}

std::optional<std::pair<double, double>> OwnLink::stats() {
    rtc_transport_stats st{};
    if (!connection_->withSession([&](rtc_session* s) { rtc_session_transport_stats(s, &st); })) return std::nullopt;
    if (st.smoothed_rtt <= 0) return std::nullopt;
    return std::pair{st.smoothed_rtt, st.min_rtt};
}

std::pair<std::uint64_t, std::uint64_t> OwnLink::traffic() {
    std::uint64_t sent = 0, received = 0;
    if (!connection_->withSession([&](rtc_session* s) { rtc_session_traffic(s, &sent, &received); })) return {0, 0};
    return {sent, received};
}

OwnLink::ByeDiagOwn OwnLink::byeDiag(const std::string& path) {
    std::set<std::string> told, heard;
    {
        std::lock_guard g(lock_);
        told = toldCandidates_;
        heard = heardCandidates_;
    }
    ByeDiagOwn d;
    for (auto& line : told) {
        auto type = candidateType(line);
        d.lh += type == "host";
        d.ls += type == "srflx";
        d.lr += type == "relay";
    }
    for (auto& line : heard) {
        auto type = candidateType(line);
        d.rh += type == "host";
        d.rs += type == "srflx";
        d.rr += type == "relay";
    }
    d.path = (path == "direct" || path == "relay" || path == "tunnel") ? path : "none";
    return d;
}

void OwnLink::networkChanged() {
    logLine("Kestrelon: KestrelonRTC " + sides() + ": the network changed");
    connection_->withSession([](rtc_session* s) { rtc_session_network_changed(s); });
}

void OwnLink::finishStop() {
    std::optional<NotificationCenter::Observation> observer;
    {
        std::lock_guard g(lock_);
        observer = std::exchange(networkObserver_, std::nullopt);
    }
    if (observer) observer->cancel();
    connection_->stop();
    std::shared_ptr<OwnTunnel> tunnel;
    {
        std::lock_guard g(lock_);
        tunnel = std::move(tunnel_);
    }
    if (tunnel) tunnel->close();
}

void OwnLink::stop() {
    {
        std::lock_guard g(lock_);
        ready_ = false;
        stopping_ = true;
    }
    finishStop();
}

void OwnLink::drainAndStop(std::function<void()> completion) {
    {
        std::lock_guard g(lock_);
        ready_ = false;
        stopping_ = true;
    }
    auto deadline = dispatch::now() + std::chrono::seconds(3);
    utility_->async([self = shared_from_this(), deadline, completion = std::move(completion)]() mutable {
        self->drainStep(deadline, std::move(completion));
    });
}

void OwnLink::drainStep(dispatch::TimePoint deadline, std::function<void()> completion) {
    bool held = false;
    connection_->withSession([&](rtc_session* s) { held = rtc_session_queued_bytes(s) != 0; });
    if (!held)
        connection_->withSession([&](rtc_session* s) {
            rtc_transport_stats st{};
            rtc_session_transport_stats(s, &st);
            held = st.bytes_in_flight > 0;
        });
    if (held && dispatch::now() < deadline) {
        utility_->asyncAfter(std::chrono::milliseconds(20),
                             [self = shared_from_this(), deadline, completion = std::move(completion)]() mutable {
                                 self->drainStep(deadline, std::move(completion));
                             });
        return;
    }
    finishStop();
    if (completion) utility_->async(std::move(completion));
}

std::string OwnLink::path() {
    std::lock_guard g(lock_);
    return path_;
}

std::string OwnLink::pathNow() {
    std::lock_guard g(lock_);
    return pathNow_;
}

bool OwnLink::tunnelOpen() {
    std::lock_guard g(lock_);
    return tunnel_ != nullptr;
}

}  // namespace kn
