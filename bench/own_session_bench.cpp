// The own transport engine end to end on loopback: two sessions over libnice (DTLS, reliable delivery,
// congestion control, framing), each on its own worker, carrying 64 KiB file frames (kind 5) at 0 %,
// 1 % and 5 % loss (the adapter's shim drops datagrams on both sides). Beside it, the ceiling: raw
// 1200-byte datagrams through the same ICE adapter as fast as they go; and a data channel of
// platform/webrtc (ordered, reliable) at 0 % loss (the shim cannot reach that library's sockets). Then
// the kind-0 round trip while kind 5 saturates the link, against a round trip on the data channel while
// it carries bulk, and the memory of 1 and 8 sessions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connect/engine/session_test_support.h"
#include "platform/ice/ice_agent.h"

#include "bench/webrtc_layer_pair.h"

namespace {

using namespace kn::engine_test;
using Clock = std::chrono::steady_clock;

constexpr size_t kFrame = 64 * 1024;
constexpr int kFramesPerIteration = 256;  // 16 MiB
constexpr uint64_t kHighMark = 4 * 1024 * 1024;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::unique_ptr<SessionPair> connectedPair(double loss) {
    auto pair = std::make_unique<SessionPair>();
    if (!pair->connect()) return nullptr;
    pair->host.keepMessages = pair->viewer.keepMessages = false;
    if (loss > 0) {
        ice_agent_shim shim{};
        shim.loss = loss;
        shim.seed = 7;
        rtc_session_set_ice_shim(pair->viewer.s, &shim);
        shim.seed = 8;
        rtc_session_set_ice_shim(pair->host.s, &shim);
    }
    return pair;
}

// Sends frames viewer to host, keeping at most kHighMark queued, until `count` were taken.
void sendFrames(SessionPair& pair, int count, const Bytes& frame, const std::atomic<bool>* stop = nullptr) {
    int sent = 0;
    while (sent < count && !(stop && *stop) && !pair.viewer.failed) {
        if (rtc_session_queued_file_bytes(pair.viewer.s) < kHighMark &&
            rtc_session_send(pair.viewer.s, 5, 0, frame.data(), frame.size(), rtc_session_clock())) {
            sent++;
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
}

void BM_OwnSessionFileFrames(benchmark::State& state) {
    auto pair = connectedPair(double(state.range(0)) / 100);
    if (!pair) return state.SkipWithError("the sessions did not connect");
    const Bytes frame(kFrame, 0x5A);
    for (auto _ : state) {
        uint64_t target = pair->host.receivedBytes + uint64_t(kFramesPerIteration) * kFrame;
        sendFrames(*pair, kFramesPerIteration, frame);
        if (!waitUntil([&] { return pair->host.receivedBytes >= target || pair->host.failed; }, 120))
            return state.SkipWithError("the frames did not arrive");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFramesPerIteration * int64_t(kFrame));
    rtc_transport_stats st;
    rtc_session_transport_stats(pair->viewer.s, &st);
    state.counters["retransmissions"] = double(st.retransmissions);
}
BENCHMARK(BM_OwnSessionFileFrames)->Arg(0)->Arg(1)->Arg(5)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(4);

// Two adapter agents connected on loopback; the receiver counts bytes.
struct RawIce {
    std::atomic<uint64_t> received{0};
    std::atomic<int> states[2] = {0, 0};
    std::atomic<bool> gathered[2] = {false, false};
    ice_agent* agents[2] = {nullptr, nullptr};

    bool connect() {
        for (int i = 0; i < 2; i++) {
            ice_agent_config c{};
            c.bind_address = "127.0.0.1";
            c.user = this;
            c.on_state = i ? [](ice_agent*, ice_agent_state s, void* u) { static_cast<RawIce*>(u)->states[1] = s; }
                           : [](ice_agent*, ice_agent_state s, void* u) { static_cast<RawIce*>(u)->states[0] = s; };
            c.on_gathering_done = i ? [](ice_agent*, void* u) { static_cast<RawIce*>(u)->gathered[1] = true; }
                                    : [](ice_agent*, void* u) { static_cast<RawIce*>(u)->gathered[0] = true; };
            c.on_datagram = [](ice_agent*, const uint8_t*, size_t n, void* u) { static_cast<RawIce*>(u)->received += n; };
            agents[i] = ice_agent_create(&c);
            if (!agents[i] || ice_agent_set_controlling(agents[i], i == 0) || ice_agent_gather(agents[i])) return false;
        }
        if (!waitUntil([&] { return gathered[0] && gathered[1]; }, 5)) return false;
        char d[2][4096];
        for (int i = 0; i < 2; i++)
            if (ice_agent_local_description(agents[i], d[i], sizeof d[i]) < 0) return false;
        if (ice_agent_set_remote_description(agents[0], d[1]) || ice_agent_set_remote_description(agents[1], d[0]))
            return false;
        auto up = [&](int i) { return states[i] == ICE_AGENT_CONNECTED || states[i] == ICE_AGENT_COMPLETED; };
        const uint8_t probe[1] = {0};
        return waitUntil([&] { return up(0) && up(1) && ice_agent_send(agents[0], probe, 1) == 0; }, 10);
    }
    ~RawIce() {
        ice_agent_destroy(agents[0]);
        ice_agent_destroy(agents[1]);
    }
};

void BM_RawIceDatagrams(benchmark::State& state) {
    RawIce raw;
    if (!raw.connect()) return state.SkipWithError("the agents did not connect");
    const Bytes datagram(1200, 0x33);
    constexpr int perIteration = 20000;
    uint64_t sentBytes = 0, gotBytes = 0;
    for (auto _ : state) {
        uint64_t before = raw.received;
        for (int i = 0; i < perIteration; i++) ice_agent_send(raw.agents[0], datagram.data(), datagram.size());
        // Until nothing more comes in.
        uint64_t last = 0;
        do {
            last = raw.received;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (raw.received != last);
        sentBytes += uint64_t(perIteration) * datagram.size();
        gotBytes += raw.received - before;
    }
    state.SetBytesProcessed(int64_t(gotBytes));
    state.counters["delivered_share"] = double(gotBytes) / double(sentBytes);
}
BENCHMARK(BM_RawIceDatagrams)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The data channel of platform/webrtc, ordered and reliable, in bursts of the same 64 KiB messages.
struct ChannelLane {
    kn::bench::layer::Pair pair;
    uint64_t received = 0;
    int sent = 0, target = 0;
    bool failed = false;
    const kn::webrtc::DataBuffer message{std::string(kFrame, 'k'), true};
    std::vector<double> rtts;
    Clock::time_point pingSent;
    bool pingOut = false;

    ChannelLane() : pair(*kn::bench::layer::factories().first, *kn::bench::layer::factories().second) {
        pair.connect();
        pair.b.remoteChannel->onMessage = [this](const kn::webrtc::DataBuffer& m) {
            if (m.data.size() == 8) pair.b.remoteChannel->send(m);  // echo the ping
            else received += m.data.size();
        };
        pair.channel->onMessage = [this](const kn::webrtc::DataBuffer&) {
            rtts.push_back(seconds(Clock::now() - pingSent));
            pingOut = false;
        };
        pair.channel->setBufferedAmountLowThreshold(1024 * 1024);
        pair.channel->onBufferedAmountLow = [this] { fill(); };
    }
    void fill() {
        while (sent < target && pair.channel->bufferedAmount() <= kHighMark) {
            if (!pair.channel->send(message)) {
                failed = true;
                return;
            }
            ++sent;
        }
    }
    bool burst(int frames, bool ping) {
        sent = 0;
        target = frames;
        received = 0;
        fill();
        auto nextPing = Clock::now();
        kn::bench::runUntil([&] {
            if (ping && !pingOut && Clock::now() >= nextPing) {
                pingSent = Clock::now();
                pingOut = true;
                nextPing = pingSent + std::chrono::milliseconds(10);
                pair.channel->send(kn::webrtc::DataBuffer{std::string(8, 'p'), true});
            }
            if (ping) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return received >= uint64_t(frames) * kFrame || failed;
        });
        return !failed;
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void BM_DataChannelFrames(benchmark::State& state) {
    ChannelLane lane;
    for (auto _ : state)
        if (!lane.burst(kFramesPerIteration, false)) return state.SkipWithError("the channel refused a message");
    state.SetBytesProcessed(int64_t(state.iterations()) * kFramesPerIteration * int64_t(kFrame));
}
BENCHMARK(BM_DataChannelFrames)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_DataChannelRoundTripUnderBulk(benchmark::State& state) {
    ChannelLane lane;
    for (auto _ : state)
        if (!lane.burst(kFramesPerIteration * 16, true)) return state.SkipWithError("the channel refused a message");
    state.counters["rtt_p50_ms"] = percentile(lane.rtts, 0.5) * 1000;
    state.counters["rtt_p99_ms"] = percentile(lane.rtts, 0.99) * 1000;
    state.counters["samples"] = double(lane.rtts.size());
}
BENCHMARK(BM_DataChannelRoundTripUnderBulk)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OwnSessionRoundTripUnderBulk(benchmark::State& state) {
    auto pair = connectedPair(0);
    if (!pair) return state.SkipWithError("the sessions did not connect");
    rtc_session* host = pair->host.s;
    // The host echoes kind 0; the viewer times the answers.
    pair->host.onMessage = [host](int kind, const uint8_t* b, size_t n) {
        if (kind == 0) rtc_session_send(host, 0, 0, b, n, rtc_session_clock());
    };
    std::vector<double> rtts;
    std::mutex lock;
    pair->viewer.onMessage = [&](int kind, const uint8_t* b, size_t n) {
        if (kind != 0 || n != sizeof(double)) return;
        double sentAt;
        std::memcpy(&sentAt, b, sizeof sentAt);
        std::lock_guard g(lock);
        rtts.push_back(rtc_session_clock() - sentAt);
    };
    const Bytes frame(kFrame, 0x5A);
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread bulk([&] { sendFrames(*pair, 1 << 30, frame, &stop); });
        for (int i = 0; i < 300; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            double now = rtc_session_clock();
            rtc_session_send(pair->viewer.s, 0, 0, reinterpret_cast<const uint8_t*>(&now), sizeof now, now);
        }
        stop = true;
        bulk.join();
    }
    std::lock_guard g(lock);
    state.counters["rtt_p50_ms"] = percentile(rtts, 0.5) * 1000;
    state.counters["rtt_p99_ms"] = percentile(rtts, 0.99) * 1000;
    state.counters["samples"] = double(rtts.size());
    uint64_t moved = pair->host.receivedBytes;
    state.counters["bulk_MBps"] = double(moved) / 3.0 / 1e6;
}
BENCHMARK(BM_OwnSessionRoundTripUnderBulk)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Resident and virtual size in KiB, from /proc.
std::pair<double, double> memoryKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    double rss = 0, size = 0;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6));
        if (line.rfind("VmSize:", 0) == 0) size = std::stod(line.substr(7));
    }
    return {rss, size};
}

void BM_OwnSessionMemory(benchmark::State& state) {
    const int count = int(state.range(0));
    double rss = 0, size = 0, connectedRss = 0;
    for (auto _ : state) {
        auto before = memoryKiB();
        {
            std::vector<std::unique_ptr<SessionSide>> sides;
            for (int i = 0; i < count; i++) sides.push_back(std::make_unique<SessionSide>(RTC_ROLE_HOST, "1", "2"));
            auto after = memoryKiB();
            rss = (after.first - before.first) / count;
            size = (after.second - before.second) / count;
        }
        // Connected pairs, with one 16 MiB burst through each, touch what the traffic needs.
        before = memoryKiB();
        {
            std::vector<std::unique_ptr<SessionPair>> pairs;
            const Bytes frame(kFrame, 1);
            for (int i = 0; i < (count + 1) / 2; i++) {
                pairs.push_back(connectedPair(0));
                if (!pairs.back()) return state.SkipWithError("the sessions did not connect");
                sendFrames(*pairs.back(), kFramesPerIteration, frame);
                waitUntil([&] { return pairs.back()->host.receivedBytes >= uint64_t(kFramesPerIteration) * kFrame; }, 60);
            }
            connectedRss = (memoryKiB().first - before.first) / double(2 * pairs.size());
        }
    }
    state.counters["rss_MiB_per_created_session"] = rss / 1024;
    state.counters["vm_MiB_per_session"] = size / 1024;
    state.counters["rss_MiB_per_session_after_traffic"] = connectedRss / 1024;
}
BENCHMARK(BM_OwnSessionMemory)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
