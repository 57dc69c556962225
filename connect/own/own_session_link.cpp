#include "connect/own/own_session_link.h"

#include "connect/own/own_switches.h"

namespace kn {

OwnSessionLink::OwnSessionLink(Owner owner)
    : owner_(std::move(owner)), inputQueue_(dispatch::makeSerialQueue("kestrelon.own.input")) {}

OwnSessionLink::~OwnSessionLink() {
    *alive_ = false;
    if (link_) link_->stop();
}

std::string OwnSessionLink::channelFor(OwnConnection::Role receiver, std::uint32_t kind, bool hasPointerChannel) {
    if (receiver == OwnConnection::Role::host) {
        if (kind == 2) return "screen";
        if (kind == 1) return "pointer";
        return "input";
    }
    if (kind == 2) return hasPointerChannel ? "pointer" : "input";
    return "input";
}

bool OwnSessionLink::start(const std::vector<IceServerConfig>& ice, bool tunnel, bool move, bool hold) {
    if (link_) return false;
    // The arrivals never touch this object: the engine's thread may deliver while the owner lets it go.
    auto deliver = [queue = inputQueue_, role = owner_.role, handler = owner_.channelMessage,
                    pointer = owner_.hasPointerChannel](std::uint32_t kind, crypto::Bytes payload) {
        if (payload.size() < 2 || !handler) return;
        queue->async([=, payload = std::move(payload)] {
            bool binary = payload[0] == 1;
            handler(channelFor(role, kind, pointer && pointer()),
                    std::string(reinterpret_cast<const char*>(payload.data()) + 1, payload.size() - 1), binary);
        });
    };
    auto link = OwnLink::make(owner_.role, owner_.myID, owner_.peerID, owner_.signal, owner_.picture, std::move(deliver),
                              owner_.options);
    std::weak_ptr<bool> alive = alive_;
    link->onReady = [this, alive] {
        if (alive.lock() && owner_.ready) owner_.ready();
    };
    link->onLook = [this, alive] {
        if (alive.lock() && owner_.look) owner_.look();
    };
    link->onOutcome = [this, alive](std::string text) {
        if (alive.lock()) noteOutcome(text);
    };
    link->onFailed = [this, alive] {
        if (alive.lock()) linkFailed();
    };
    link->onFileFrame = owner_.fileFrame;
    if (!owner_.serverURL.empty()) link->serverURL = owner_.serverURL;
    if (!link->start(ice, tunnel, move, hold)) return false;
    link_ = std::move(link);
    noteOutcome("trying");
    for (auto& message : std::exchange(early_, {})) route(message);
    return true;
}

void OwnSessionLink::route(const Json& message) {
    if (!message.is_object()) return;
    auto t = message.find("t");
    if (t == message.end() || !t->is_string()) return;
    const auto& type = t->get_ref<const std::string&>();
    if (type == "own-ready") {
        if (link_) link_->markPeerReady();
    } else if (type == "own-carry") {
        if (link_) link_->carry();
    } else if (type == "own" || type == "own-cand" || type == "own-tunnel") {
        if (link_)
            link_->handleSignal(message);
        else if (early_.size() < maxEarlySignals)
            early_.push_back(message);
    }
}

void OwnSessionLink::noteOutcome(const std::string& text) {
    // A text of the same rank replaces the one before (a better path of the same kind of outcome).
    if (!best_.empty() && (text == best_ || ownPathCode(text) < ownPathCode(best_))) return;
    best_ = text;
    if (owner_.outcome) owner_.outcome(best_);
}

void OwnSessionLink::linkFailed() {
    noteOutcome("failed");
    auto link = std::exchange(link_, nullptr);
    early_.clear();
    if (!link) return;
    auto unacked = link->takeUnackedInput();
    link->stop();
    if (owner_.failed) owner_.failed(std::move(unacked));
}

void OwnSessionLink::stop() {
    early_.clear();
    if (auto link = std::exchange(link_, nullptr)) link->stop();
}

void OwnSessionLink::drainAndStop(std::function<void()> completion) {
    early_.clear();
    if (auto link = std::exchange(link_, nullptr))
        link->drainAndStop(std::move(completion));
    else if (completion)
        completion();
}

}  // namespace kn
