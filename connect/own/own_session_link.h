#pragma once
// One side's own link of a session as its owner (the host session or the viewer controller) keeps it:
// the link's signalling that came before the link existed (at most 32 messages, given to it in order
// right after a successful start), the link's control messages routed to it, the messages that arrive
// over it handed to the owner's channel handler on "kestrelon.own.input" as if they had come over
// WebRTC, the best outcome seen so far, and the numbered input that is left to send another way when
// the link fails. Whether a link is wanted at all, and what the owner does around it (its "limits",
// the lanes' hooks, moving the session onto the link), stay with the owner.
//
// Main queue, except `channelMessage` (the input queue) and what OwnLink documents for `picture` and
// `fileFrame`.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connect/own/own_link.h"

namespace kn {

class OwnSessionLink {
public:
    static constexpr std::size_t maxEarlySignals = 32;
    using Unacked = std::vector<std::pair<crypto::Bytes, bool>>;

    struct Owner {
        OwnConnection::Role role = OwnConnection::Role::host;
        std::string myID, peerID;
        // Sends one of the link's control messages on the session's "input" channel.
        OwnLink::Signal signal;
        // A channel message that came over the link, with the label of the channel it stands for and
        // its binary mark; on the input queue.
        std::function<void(const std::string& label, std::string message, bool binary)> channelMessage;
        // The viewer: whether the session has a "pointer" channel (else the host's probes go to "input").
        std::function<bool()> hasPointerChannel;
        std::function<void(crypto::Bytes)> picture;    // the own screen codec's messages (the viewer)
        std::function<void(crypto::Bytes)> fileFrame;  // file-transfer frames
        std::function<void()> ready, look;
        // The best outcome whenever it changes ("trying", a path, a failure).
        std::function<void(const std::string&)> outcome;
        // The link failed and was stopped and forgotten; what it had not delivered, in order.
        std::function<void(Unacked)> failed;
        OwnConnection::Options options{};
        std::string serverURL{};  // the tunnel's own endpoint's base; empty: the "serverURL" setting
    };

    explicit OwnSessionLink(Owner owner);
    ~OwnSessionLink();
    OwnSessionLink(const OwnSessionLink&) = delete;
    OwnSessionLink& operator=(const OwnSessionLink&) = delete;

    // Makes and starts the link with the session's ICE servers and the peer's ownTunnel, ownMove and
    // ownHold; false, keeping no link, when the engine session cannot be made or a link exists.
    bool start(const std::vector<IceServerConfig>& ice, bool tunnel, bool move, bool hold);
    // "own", "own-cand", "own-tunnel", "own-ready" and "own-carry" of the peer.
    void route(const Json& message);
    // The link's onFailed: records "failed" unless a better outcome is known, takes what was not
    // acknowledged, stops and forgets the link and the early list, and tells the owner.
    void linkFailed();
    void stop();
    void drainAndStop(std::function<void()> completion = {});

    const std::shared_ptr<OwnLink>& link() const { return link_; }
    const std::string& bestOutcome() const { return best_; }
    std::size_t earlyCount() const { return early_.size(); }
    void noteOutcome(const std::string& text);

    // The channel a kind stands for on the receiving side: the host hands kind 2 to "screen" and kind 1 to
    // "pointer"; the viewer hands kind 2 to "pointer" (or "input" without one); every other kind is "input".
    static std::string channelFor(OwnConnection::Role receiver, std::uint32_t kind, bool hasPointerChannel);

private:
    void input(std::uint32_t kind, crypto::Bytes payload);

    Owner owner_;
    std::shared_ptr<OwnLink> link_;
    std::vector<Json> early_;
    std::string best_;
    std::shared_ptr<dispatch::Queue> inputQueue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kn
