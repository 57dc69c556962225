// The own transport's bytes per keystroke on loopback: what one typed character costs the session when
// the own link carries the screen codec. Each keystroke is one codec frame from the host (kind 3, about
// 60 bytes, as a typing frame is), which the viewer answers with its arrival report at once and its
// frame confirmation a little later, once the frame is on screen (two kind-2 messages of 7 bytes: the
// link's flag byte and the 6-byte answer); keystrokes come 26 ms apart (about 38 characters a second).
// Counted on both sessions: datagrams and UDP payload bytes per keystroke, acknowledgements included;
// "wire_v4" and "wire_v6" add the Ethernet, IP and UDP headers a link of either family puts on each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "connect/engine/session_test_support.h"

namespace {

using namespace kn::engine_test;

constexpr int kKeystrokes = 40;
constexpr auto kBetweenKeys = std::chrono::milliseconds(26);

struct Counts {
    uint64_t datagrams = 0, bytes = 0;
};

Counts both(SessionPair& pair) {
    Counts c;
    for (SessionSide* side : {&pair.host, &pair.viewer}) {
        uint64_t sent = 0, bytes = 0;
        rtc_session_datagrams(side->s, &sent, nullptr);
        rtc_session_traffic(side->s, &bytes, nullptr);
        c.datagrams += sent;
        c.bytes += bytes;
    }
    return c;
}

// The viewer's decoder: answers each frame from a thread of its own, as the program's arrivals queue
// does, the confirmation after the frame's decoding and drawing.
struct Answerer {
    rtc_session* viewer;
    std::chrono::microseconds drawing;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<uint32_t> frames;
    bool stop = false;
    std::thread thread;

    Answerer(rtc_session* v, std::chrono::microseconds d) : viewer(v), drawing(d) {
        thread = std::thread([this] {
            std::unique_lock g(lock);
            for (;;) {
                wake.wait(g, [this] { return stop || !frames.empty(); });
                if (stop) return;
                uint32_t frame = frames.front();
                frames.pop_front();
                g.unlock();
                uint8_t answer[7] = {1, 5, 1, uint8_t(frame), uint8_t(frame >> 8), uint8_t(frame >> 16),
                                     uint8_t(frame >> 24)};
                rtc_session_send(viewer, 2, 0, answer, sizeof answer, rtc_session_clock());
                std::this_thread::sleep_for(drawing);
                answer[1] = 2;
                rtc_session_send(viewer, 2, 0, answer, sizeof answer, rtc_session_clock());
                g.lock();
            }
        });
    }
    void frameArrived(uint32_t frame) {
        std::lock_guard g(lock);
        frames.push_back(frame);
        wake.notify_one();
    }
    ~Answerer() {
        {
            std::lock_guard g(lock);
            stop = true;
        }
        wake.notify_one();
        thread.join();
    }
};

void BM_OwnTypingBytesPerKeystroke(benchmark::State& state) {
    const auto drawing = std::chrono::microseconds(state.range(0));
    Counts total;
    int keystrokes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto pair = std::make_unique<SessionPair>();
        if (!pair->connect()) {
            state.SkipWithError("the sessions did not connect");
            return;
        }
        pair->host.keepMessages = pair->viewer.keepMessages = false;
        // Let the authentication's repeats and the first probes pass before counting.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Answerer answerer(pair->viewer.s, drawing);
        pair->viewer.onMessage = [&answerer](int kind, const uint8_t* bytes, size_t length) {
            if (kind == 3 && length >= 4) answerer.frameArrived(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8);
        };
        state.ResumeTiming();
        Counts before = both(*pair);
        std::vector<uint8_t> frame(60, 0x33);
        for (int i = 0; i < kKeystrokes; i++) {
            frame[0] = uint8_t(i);
            frame[1] = uint8_t(i >> 8);
            rtc_session_send(pair->host.s, 3, 0, frame.data(), frame.size(), rtc_session_clock());
            std::this_thread::sleep_for(kBetweenKeys);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last acknowledgements
        Counts after = both(*pair);
        pair->viewer.onMessage = nullptr;
        total.datagrams += after.datagrams - before.datagrams;
        total.bytes += after.bytes - before.bytes;
        keystrokes += kKeystrokes;
    }
    double n = keystrokes;
    double datagrams = double(total.datagrams) / n;
    double bytes = double(total.bytes) / n;
    state.counters["datagrams"] = datagrams;
    state.counters["udp_bytes"] = bytes;
    state.counters["wire_v4"] = bytes + 42 * datagrams;  // Ethernet 14, IPv4 20, UDP 8
    state.counters["wire_v6"] = bytes + 62 * datagrams;  // Ethernet 14, IPv6 40, UDP 8
}
// The argument: microseconds from the arrival report to the confirmation.
BENCHMARK(BM_OwnTypingBytesPerKeystroke)->Arg(1000)->Arg(8000)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
