// The own transport's framing, reliable delivery, congestion control and reassembly on one core: 64 KiB
// file frames (kind 5) from one side to the other over a simulated 100 MB/s path with 1 ms of delay, at
// 0 %, 1 % and 5 % loss. The rate is payload bytes rebuilt on the receiving side per second of real
// time, i.e. what these layers cost before DTLS and sockets; the simulated path's own copying is
// included.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "connect/engine/reliable_test_support.h"

namespace {

using namespace kn::engine_sim;

void BM_OwnDeliveryFileFrames(benchmark::State& state) {
    const double loss = double(state.range(0)) / 100;
    const Bytes frame(64 * 1024, 0x5A);
    uint64_t delivered = 0;
    for (auto _ : state) {
        Side a, b(true);
        Link ab, ba;
        ab.rate = ba.rate = 100e6;
        ab.delay = ba.delay = 0.001;
        ab.loss = ba.loss = loss;
        uint32_t number = 1;
        rtc_frame_sink sink{[](void* u) { return rtc_reliable_free_slots(static_cast<rtc_reliable*>(u)); },
                            [](void* u, int kind, uint32_t tag, const uint8_t* bytes, size_t length, double now) {
                                return rtc_reliable_queue(static_cast<rtc_reliable*>(u), kind, tag, bytes, length, now);
                            },
                            a.r};
        uint64_t got = 0;
        auto count = [](void* u, int, const uint8_t*, size_t length) { *static_cast<uint64_t*>(u) += length; };
        run(a, b, ab, ba, 0, 2, [&](double now) {
            while (rtc_reliable_queued_file_bytes(a.r) < 2 * frame.size() &&
                   rtc_frame_send(&sink, &number, 5, 0, frame.data(), frame.size(), now)) {
            }
            rtc_reassembly_drain(b.reassembly, count, &got);
        }, 0.0002);
        delivered += got;
    }
    state.SetBytesProcessed(int64_t(delivered));
    state.counters["simulated_MBps"] = benchmark::Counter(double(delivered) / 2e6 / double(state.iterations()));
}
BENCHMARK(BM_OwnDeliveryFileFrames)->Arg(0)->Arg(1)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace
