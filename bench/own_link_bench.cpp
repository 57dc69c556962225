// Two own links in one process: kind-5 file frames (50 KB each) from the viewer to the host, and the
// round trip of a kind-0 message (the viewer sends, the host answers on kind 1), once over ICE on
// loopback and once through the test server's "/tunnel" relay on loopback (ICE given no candidates).
// The ratio of the two runs is the figure to read: what the relay hop costs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "connect/engine/rtc_session.h"
#include "connect/network_reach.h"
#include "connect/own/own_link_pair.h"
#include "connect/test_server.h"
#include "testing/main_loop.h"

namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;

struct Setup {
    std::unique_ptr<kn::test::TestServer> relay;
    std::unique_ptr<kn::own_test::LinkPair> pair;
    bool ok = false;

    explicit Setup(bool tunnel) {
        std::vector<kn::IceServerConfig> ice;
        if (tunnel) {
            relay = std::make_unique<kn::test::TestServer>();
            relay->control("POST", "/_control/turn", {{"username", "bench-user"}, {"credential", "bench-pass"}});
            auto port = relay->url().substr(relay->url().rfind(':') + 1);
            ice.push_back({{"turn:127.0.0.1:" + port + "?transport=tcp"}, "bench-user", "bench-pass", {}});
            std::lock_guard g(kn::reachLock());
            kn::reachFlags().online = true;
            kn::reachFlags().udpRestricted = true;
        }
        pair = std::make_unique<kn::own_test::LinkPair>(kn::own_test::tempFolder(tunnel ? "bench-tunnel" : "bench-ice"));
        pair->holdCandidates = tunnel;
        pair->host.keepArrivals = pair->viewer.keepArrivals = false;
        ok = pair->start(ice, tunnel, false) &&
             runUntil([&] { return pair->host.link->canSend() && pair->viewer.link->canSend(); }, 20s) &&
             pair->viewer.link->path() == (tunnel ? "tunnel" : "direct");
        std::lock_guard g(kn::reachLock());
        kn::reachFlags().udpRestricted = false;
    }
};

void BM_OwnLinkFileFrames(benchmark::State& state) {
    Setup setup(state.range(0) == 1);
    if (!setup.ok) {
        state.SkipWithError("the link pair did not come up");
        return;
    }
    auto& pair = *setup.pair;
    const kn::crypto::Bytes frame(50'000, 0x5A);
    constexpr int frames = 200;
    std::uint64_t moved = 0;
    for (auto _ : state) {
        std::uint64_t start = pair.host.frameBytes;
        int sent = 0;
        runUntil([&] {
            // Keep about 1 MB queued in the engine, as the file lanes do.
            std::uint64_t queued = 0;
            pair.viewer.link->connection().withSession([&](rtc_session* s) { queued = rtc_session_queued_file_bytes(s); });
            while (sent < frames && queued < 1'000'000 && pair.viewer.link->sendFileFrame(frame, false)) {
                ++sent;
                queued += frame.size();
            }
            return pair.host.frameBytes - start >= std::uint64_t(frames) * frame.size();
        }, 60s);
        moved += pair.host.frameBytes - start;
    }
    state.SetBytesProcessed(std::int64_t(moved));
    state.SetLabel(state.range(0) == 1 ? "tunnel" : "ice");
}
BENCHMARK(BM_OwnLinkFileFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_OwnLinkInputRoundTrip(benchmark::State& state) {
    Setup setup(state.range(0) == 1);
    if (!setup.ok) {
        state.SkipWithError("the link pair did not come up");
        return;
    }
    auto& pair = *setup.pair;
    const kn::crypto::Bytes message(40, 'k');
    for (auto _ : state) {
        auto before = pair.viewer.inputBytes.load();
        auto hostBefore = pair.host.inputBytes.load();
        pair.viewer.link->sendInput(message, false, 0, true);
        runUntil([&] { return pair.host.inputBytes > hostBefore; }, 5s);
        pair.host.link->sendInput(message, false, 1, false);
        runUntil([&] { return pair.viewer.inputBytes > before; }, 5s);
    }
    state.SetLabel(state.range(0) == 1 ? "tunnel" : "ice");
}
BENCHMARK(BM_OwnLinkInputRoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();

}  // namespace
