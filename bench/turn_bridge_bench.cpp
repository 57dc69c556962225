// Data-channel throughput over a relay-only path through coturn, once through the TURN bridge (the
// WebRTC library's TURN client -> bridge -> the test server's "/turn" WebSocket -> coturn) and once
// straight to coturn over TCP, in the same run. The ratio is what the bridge costs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "connect/test_server.h"
#include "connect/turn_bridge.h"
#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/test_turn_server.h"
#include "testing/main_loop.h"

namespace {

using namespace std::chrono_literals;
using namespace kn;
using kn::testing::runUntil;

constexpr std::size_t messageSize = 16 * 1024;
constexpr std::size_t totalBytes = 16u << 20;
constexpr std::uint64_t highMark = 1u << 20;

struct Side {
    std::shared_ptr<webrtc::Factory> factory;
    std::shared_ptr<webrtc::PeerConnection> pc;
    std::vector<webrtc::IceCandidate> early;
    bool hasRemote = false;
    std::shared_ptr<webrtc::DataChannel> remote;
    void take(const webrtc::IceCandidate& c) {
        if (!hasRemote) return early.push_back(c);
        pc->addIceCandidate(c, [](Result<void>) {});
    }
};

template <class T>
T wait(std::optional<T>& slot) {
    if (!runUntil([&] { return slot.has_value(); }, 20s)) throw std::runtime_error("timed out");
    return std::move(*slot);
}

// A relay-only pair through the TURN server entry; gives the seconds 16 MiB take from a to b.
double transfer(const webrtc::IceServer& turn) {
    Side a, b;
    for (Side* s : {&a, &b}) {
        s->factory = *webrtc::Factory::create({.loopbackOnly = true});
        webrtc::Configuration c;
        c.iceServers = {turn};
        c.transportPolicy = webrtc::TransportPolicy::relay;
        s->pc = *s->factory->createPeerConnection(c);
    }
    a.pc->onIceCandidate = [&](const webrtc::IceCandidate& c) { b.take(c); };
    b.pc->onIceCandidate = [&](const webrtc::IceCandidate& c) { a.take(c); };
    b.pc->onDataChannel = [&](std::shared_ptr<webrtc::DataChannel> c) { b.remote = std::move(c); };
    auto channel = *a.pc->createDataChannel("bulk");
    std::optional<Result<webrtc::SessionDescription>> offer, answer;
    std::optional<Result<void>> r1, r2, r3, r4;
    a.pc->createOffer({}, [&](auto r) { offer = std::move(r); });
    auto o = *wait(offer);
    a.pc->setLocalDescription(o, [&](auto r) { r1 = r; });
    b.pc->setRemoteDescription(o, [&](auto r) { r2 = r; });
    wait(r1), wait(r2);
    b.hasRemote = true;
    for (auto& c : std::exchange(b.early, {})) b.take(c);
    b.pc->createAnswer([&](auto r) { answer = std::move(r); });
    auto an = *wait(answer);
    b.pc->setLocalDescription(an, [&](auto r) { r3 = r; });
    a.pc->setRemoteDescription(an, [&](auto r) { r4 = r; });
    wait(r3), wait(r4);
    a.hasRemote = true;
    for (auto& c : std::exchange(a.early, {})) a.take(c);
    if (!runUntil([&] { return b.remote && channel->state() == webrtc::DataChannelState::open; }, 20s))
        throw std::runtime_error("the channel did not open");
    std::size_t received = 0;
    b.remote->onMessage = [&](const webrtc::DataBuffer& m) { received += m.data.size(); };
    channel->setBufferedAmountLowThreshold(highMark / 2);
    const std::string chunk(messageSize, 'x');
    std::size_t sent = 0;
    auto start = std::chrono::steady_clock::now();
    while (received < totalBytes) {
        while (sent < totalBytes && channel->bufferedAmount() < highMark && channel->send({chunk, true})) sent += messageSize;
        runUntil([&] { return received >= totalBytes || (sent < totalBytes && channel->bufferedAmount() < highMark); }, 30s);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    a.pc->close();
    b.pc->close();
    kn::testing::runFor(100ms);
    return seconds;
}

void BM_RelayThroughBridgeOverStraightTurn(benchmark::State& state) {
    webrtc::test::TurnServer turn;
    kn::test::TestServer server;
    if (!turn.running() || server.url().empty()) {
        state.SkipWithError("coturn or the test server did not start");
        return;
    }
    server.control("POST", "/_control/turn", {{"port", turn.port()}, {"username", webrtc::test::TurnServer::username()}, {"credential", turn.password()}});
    TurnBridge::Environment environment;
    environment.bridgeNeeded = [] { return true; };
    environment.bridgeURL = [url = "ws" + server.url().substr(4) + "/turn"] { return std::optional<std::string>(url); };
    auto bridge = TurnBridge::make(std::move(environment));
    std::vector<IceServerConfig> list{{turn.server().urls, webrtc::test::TurnServer::username(), turn.password(), std::nullopt}};
    std::optional<IceServerConfig> entry;
    runUntil([&] { return (entry = bridge->bridgeServer(list)).has_value(); });
    webrtc::IceServer bridged{entry->urls, *entry->username, *entry->credential};
    double bridgeSeconds = 0, straightSeconds = 0;
    int i = 0;
    for (auto _ : state) {
        // Alternate the order so that neither side always runs on a warm machine.
        if (i++ % 2 == 0) {
            bridgeSeconds += transfer(bridged);
            straightSeconds += transfer(turn.server());
        } else {
            straightSeconds += transfer(turn.server());
            bridgeSeconds += transfer(bridged);
        }
    }
    double mib = static_cast<double>(totalBytes) * state.iterations() / (1 << 20);
    state.counters["bridge_MiBps"] = mib / bridgeSeconds;
    state.counters["straight_MiBps"] = mib / straightSeconds;
    state.counters["bridge_over_straight"] = straightSeconds / bridgeSeconds;
}
BENCHMARK(BM_RelayThroughBridgeOverStraightTurn)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
