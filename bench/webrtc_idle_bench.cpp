// The bytes an idle pair of platform/webrtc connections sends each way, with the six channels a session
// opens ("input", "pointer", "audio", "voice", "files", "screen", with their delivery): the floor that a
// whole idle session (bench/session_bench.py, "idle") is measured against. The library's own counters of
// the transport give the payload; the wire adds 42 bytes a packet on an Ethernet link (14 + 20 + 8), as
// the session's veth link counts it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/webrtc_layer_pair.h"

namespace {

using namespace kn::webrtc;
using kn::bench::runUntil;

struct Sent {
    double bytes = 0, packets = 0;
};

// What the connection's transport has sent so far.
Sent sentBy(PeerConnection& pc) {
    std::optional<StatsReport> report;
    pc.getStats([&](StatsReport r) { report = std::move(r); });
    runUntil([&] { return report.has_value(); });
    Sent sent;
    for (const auto& entry : report->entries) {
        if (entry.type != "transport") continue;
        sent.bytes += entry.number("bytesSent").value_or(0);
        sent.packets += entry.number("packetsSent").value_or(0);
    }
    return sent;
}

// Runs the main queue for the time given; an idle pair may post nothing for a while, so the loop does not
// wait for events.
void idleFor(std::chrono::seconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void IdlePairBytesPerSecond(benchmark::State& state) {
    auto& [fa, fb] = kn::bench::layer::factories();
    const std::vector<std::pair<std::string, DataChannelOptions>> channels{
        {"input", {true, std::nullopt, std::nullopt}},  {"pointer", {false, 0, std::nullopt}},
        {"audio", {false, 0, std::nullopt}},            {"voice", {false, 0, std::nullopt}},
        {"files", {true, std::nullopt, std::nullopt}},  {"screen", {true, std::nullopt, std::nullopt}}};
    const auto idle = std::chrono::seconds(state.range(0));
    double ab = 0, ba = 0, abWire = 0, baWire = 0;
    for (auto _ : state) {
        kn::bench::layer::Pair pair(*fa, *fb);
        pair.connect(channels);
        idleFor(std::chrono::seconds(2));  // the opening's own traffic over
        const Sent a0 = sentBy(*pair.a.pc), b0 = sentBy(*pair.b.pc);
        idleFor(idle);
        const Sent a1 = sentBy(*pair.a.pc), b1 = sentBy(*pair.b.pc);
        const double seconds = static_cast<double>(idle.count());
        ab += (a1.bytes - a0.bytes) / seconds;
        ba += (b1.bytes - b0.bytes) / seconds;
        abWire += (a1.bytes - a0.bytes + 42 * (a1.packets - a0.packets)) / seconds;
        baWire += (b1.bytes - b0.bytes + 42 * (b1.packets - b0.packets)) / seconds;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["offerer_payload_Bps"] = ab / n;
    state.counters["answerer_payload_Bps"] = ba / n;
    state.counters["offerer_wire_Bps"] = abWire / n;
    state.counters["answerer_wire_Bps"] = baWire / n;
}
BENCHMARK(IdlePairBytesPerSecond)->Arg(30)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
