#pragma once
// Two peers of platform/webrtc on loopback with one data channel, for the benchmarks that compare
// against it. Every peer has its own factory, so its own network thread.

#include <QCoreApplication>
#include <QEventLoop>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/webrtc/peer_connection.h"

namespace kn::bench {

// Runs the main queue until the condition holds. The layer's callbacks wake the Qt loop, so it sleeps
// between them instead of spinning a core the library's threads need.
template <class F>
void runUntil(F done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// ---------------------------------------------------------------------------------------------------
// Through the layer.

namespace layer {

using namespace kn::webrtc;

std::shared_ptr<Factory> makeFactory() {
    auto factory = Factory::create({.loopbackOnly = true});
    if (!factory) throw std::runtime_error(factory.error().message);
    return *factory;
}

// One end: its connection, the candidates that came before the peer's description, its channels.
struct Side {
    std::shared_ptr<PeerConnection> pc;
    std::vector<IceCandidate> early;
    bool hasRemote = false;
    std::shared_ptr<DataChannel> remoteChannel;

    void takeCandidate(const IceCandidate& c) {
        if (!hasRemote) return early.push_back(c);
        pc->addIceCandidate(c, [](kn::Result<void>) {});
    }
    void remoteSet() {
        hasRemote = true;
        for (auto& c : std::exchange(early, {})) takeCandidate(c);
    }
};

// Two peers, a channel from the first to the second, open at both ends when `connect` returns.
struct Pair {
    Side a, b;
    std::shared_ptr<DataChannel> channel;  // a's end
    std::vector<std::shared_ptr<DataChannel>> others;  // a's further channels, kept open

    Pair(Factory& fa, Factory& fb) {
        make(a, b, fa);
        make(b, a, fb);
    }

    static void make(Side& side, Side& other, Factory& factory) {
        auto pc = factory.createPeerConnection({});
        if (!pc) throw std::runtime_error(pc.error().message);
        side.pc = *pc;
        side.pc->onIceCandidate = [&other](const IceCandidate& c) { other.takeCandidate(c); };
        side.pc->onDataChannel = [&side](std::shared_ptr<DataChannel> c) { side.remoteChannel = std::move(c); };
    }

    template <class T>
    static T await(std::optional<T>& slot) {
        runUntil([&] { return slot.has_value(); });
        return std::move(*slot);
    }

    static void check(const kn::Result<void>& r) {
        if (!r) throw std::runtime_error(r.error().message);
    }

    // `labels`: the channels a opens (the first is `channel`), as a session opens its own.
    void connect(const std::vector<std::pair<std::string, DataChannelOptions>>& labels = {{"bulk", {}}}) {
        for (const auto& [label, options] : labels) {
            auto made = a.pc->createDataChannel(label, options);
            if (!made) throw std::runtime_error(made.error().message);
            if (!channel) channel = *made;
            else others.push_back(*made);
        }
        std::optional<kn::Result<SessionDescription>> offer, answer;
        std::optional<kn::Result<void>> set;
        a.pc->createOffer({}, [&](kn::Result<SessionDescription> r) { offer = std::move(r); });
        auto o = await(offer).value();
        a.pc->setLocalDescription(o, [&](kn::Result<void> r) { set = std::move(r); });
        check(await(set)), set.reset();
        b.pc->setRemoteDescription(o, [&](kn::Result<void> r) { set = std::move(r); });
        check(await(set)), set.reset();
        b.remoteSet();
        b.pc->createAnswer([&](kn::Result<SessionDescription> r) { answer = std::move(r); });
        auto an = await(answer).value();
        b.pc->setLocalDescription(an, [&](kn::Result<void> r) { set = std::move(r); });
        check(await(set)), set.reset();
        a.pc->setRemoteDescription(an, [&](kn::Result<void> r) { set = std::move(r); });
        check(await(set)), set.reset();
        a.remoteSet();
        bool open = false;
        channel->onStateChange = [&](DataChannelState s) { open = open || s == DataChannelState::open; };
        runUntil([&] { return (open || channel->state() == DataChannelState::open) && b.remoteChannel; });
        channel->onStateChange = nullptr;
    }

    ~Pair() {
        if (channel) channel->onBufferedAmountLow = nullptr;
        if (b.remoteChannel) b.remoteChannel->onMessage = nullptr;
        a.pc->close();
        b.pc->close();
    }
};

// The two factories live for the whole run, as they do in the program.
std::pair<std::shared_ptr<Factory>, std::shared_ptr<Factory>>& factories() {
    static auto both = std::pair{makeFactory(), makeFactory()};
    return both;
}

}  // namespace layer

}  // namespace kn::bench
