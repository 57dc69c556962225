// WebRTC on loopback: data-channel throughput through the layer and through the library directly (the
// difference is what the layer costs), and the time from two new peers to an open channel.
//
// Every peer has its own factory, so its own network thread: sharing one slows both ends down.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peerconnection_factory.h"
#include "api/data_channel_interface.h"
#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/set_local_description_observer_interface.h"
#include "api/set_remote_description_observer_interface.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_adapter.h"
#include "rtc_base/thread.h"

// After the library's headers: Qt's `emit` macro would rewrite the library's signal templates.
#include <QCoreApplication>
#include <QEventLoop>

#include "bench/webrtc_layer_pair.h"

namespace {

using namespace kn::bench;

constexpr std::size_t messageSize = 64 * 1024;
constexpr int messagesPerIteration = 512;  // 32 MiB
// The sender refills up to the high mark and waits for the low-threshold event; both far below the
// library's own limit, past which it closes the channel.
constexpr std::uint64_t highMark = 4 * 1024 * 1024;
constexpr std::uint64_t lowMark = 1 * 1024 * 1024;


// A connected layer pair that moves one burst of messagesPerIteration messages at a time.
struct LayerLane {
    layer::Pair pair;
    std::uint64_t received = 0;
    int sent = 0;
    bool failed = false;
    const kn::webrtc::DataBuffer message{std::string(messageSize, 'k'), true};

    LayerLane() : pair(*layer::factories().first, *layer::factories().second) {
        pair.connect();
        pair.b.remoteChannel->onMessage = [this](const kn::webrtc::DataBuffer& m) { received += m.data.size(); };
        pair.channel->setBufferedAmountLowThreshold(lowMark);
        pair.channel->onBufferedAmountLow = [this] { fill(); };
    }

    void fill() {
        auto& out = *pair.channel;
        while (sent < messagesPerIteration && out.bufferedAmount() <= highMark) {
            if (!out.send(message)) {
                failed = true;
                return;
            }
            ++sent;
        }
    }

    // False when the channel refused a message.
    bool burst() {
        sent = 0;
        received = 0;
        fill();
        runUntil([&] { return received >= perBurst() || failed; });
        return !failed;
    }

    static std::uint64_t perBurst() { return std::uint64_t(messagesPerIteration) * messageSize; }
};

static void BM_DataChannelThroughputLayer(benchmark::State& state) {
    LayerLane lane;
    for (auto _ : state) {
        if (!lane.burst()) return state.SkipWithError("the channel refused a message");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * LayerLane::perBurst()));
}
BENCHMARK(BM_DataChannelThroughputLayer)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// From two new connections (factories already running) to a channel open at both ends.
static void BM_TimeToOpenChannelLayer(benchmark::State& state) {
    auto& [fa, fb] = layer::factories();
    for (auto _ : state) {
        auto pair = std::make_unique<layer::Pair>(*fa, *fb);
        pair->connect();
        state.PauseTiming();
        pair.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TimeToOpenChannelLayer)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// ---------------------------------------------------------------------------------------------------
// The library alone, the way a program without the layer would drive it: callbacks on the library's
// threads, the sender blocked on a condition variable between low-threshold events.

namespace direct {

// Library callbacks signal the benchmark thread through this.
struct Signal {
    std::mutex lock;
    std::condition_variable changed;
    template <class F>
    void update(F f) {
        {
            std::lock_guard guard(lock);
            f();
        }
        changed.notify_all();
    }
    template <class F>
    void wait(F done) {
        std::unique_lock guard(lock);
        changed.wait(guard, done);
    }
};

struct SetLocal : webrtc::SetLocalDescriptionObserverInterface {
    Signal& signal;
    bool& done;
    SetLocal(Signal& s, bool& d) : signal(s), done(d) {}
    void OnSetLocalDescriptionComplete(webrtc::RTCError error) override {
        if (!error.ok()) throw std::runtime_error(error.message());
        signal.update([&] { done = true; });
    }
};

struct SetRemote : webrtc::SetRemoteDescriptionObserverInterface {
    Signal& signal;
    bool& done;
    SetRemote(Signal& s, bool& d) : signal(s), done(d) {}
    void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override {
        if (!error.ok()) throw std::runtime_error(error.message());
        signal.update([&] { done = true; });
    }
};

// One end with its own threads and factory. Candidates travel inside the descriptions (gathering once,
// then the full description), which keeps the signalling out of the measured part.
struct Peer : webrtc::PeerConnectionObserver, webrtc::DataChannelObserver {
    Signal& signal;
    std::unique_ptr<rtc::Thread> network = rtc::Thread::CreateWithSocketServer();
    std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
    std::unique_ptr<rtc::Thread> signaling = rtc::Thread::Create();
    std::unique_ptr<webrtc::TaskQueueFactory> taskQueues = webrtc::CreateDefaultTaskQueueFactory();
    rtc::scoped_refptr<webrtc::AudioDeviceModule> audioDevice;
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory;
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
    rtc::scoped_refptr<webrtc::DataChannelInterface> channel;  // the one this end sends or receives on
    // Under signal.lock. The library's own calls are never made while holding it: they wait for the
    // library's threads, which may be waiting for the lock in a callback.
    bool gathered = false;
    bool open = false;
    bool low = false;
    std::uint64_t received = 0;

    explicit Peer(Signal& s) : signal(s) {
        network->Start();
        worker->Start();
        signaling->Start();
        worker->BlockingCall([&] {
            audioDevice = webrtc::AudioDeviceModule::Create(webrtc::AudioDeviceModule::kDummyAudio, taskQueues.get());
        });
        factory = webrtc::CreatePeerConnectionFactory(
            network.get(), worker.get(), signaling.get(), audioDevice, webrtc::CreateBuiltinAudioEncoderFactory(),
            webrtc::CreateBuiltinAudioDecoderFactory(), webrtc::CreateBuiltinVideoEncoderFactory(),
            webrtc::CreateBuiltinVideoDecoderFactory(), nullptr, nullptr);
        webrtc::PeerConnectionFactoryInterface::Options options;
        options.network_ignore_mask = ~static_cast<int>(rtc::ADAPTER_TYPE_LOOPBACK);
        factory->SetOptions(options);
        webrtc::PeerConnectionInterface::RTCConfiguration configuration;
        configuration.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
        configuration.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
        configuration.rtcp_mux_policy = webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
        configuration.continual_gathering_policy = webrtc::PeerConnectionInterface::GATHER_ONCE;
        auto made = factory->CreatePeerConnectionOrError(configuration, webrtc::PeerConnectionDependencies(this));
        if (!made.ok()) throw std::runtime_error(made.error().message());
        pc = made.MoveValue();
    }

    ~Peer() override {
        if (channel) channel->UnregisterObserver();
        channel = nullptr;
        pc->Close();
        pc = nullptr;
        factory = nullptr;
        worker->BlockingCall([&] { audioDevice = nullptr; });
    }

    // Applies the local description the connection makes itself and waits for its candidates.
    std::string describeLocal() {
        bool set = false;
        pc->SetLocalDescription(rtc::make_ref_counted<SetLocal>(signal, set));
        signal.wait([&] { return set && gathered; });
        std::string text;
        pc->local_description()->ToString(&text);
        return text;
    }

    void applyRemote(webrtc::SdpType type, const std::string& text) {
        bool set = false;
        pc->SetRemoteDescription(webrtc::CreateSessionDescription(type, text),
                                 rtc::make_ref_counted<SetRemote>(signal, set));
        signal.wait([&] { return set; });
    }

    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> remote) override {
        signal.update([&] { channel = remote; });
        remote->RegisterObserver(this);
    }
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState s) override {
        if (s == webrtc::PeerConnectionInterface::kIceGatheringComplete) signal.update([&] { gathered = true; });
    }
    void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}

    void OnStateChange() override {
        bool isOpen = channel->state() == webrtc::DataChannelInterface::kOpen;
        signal.update([&] { open = open || isOpen; });
    }
    void OnMessage(const webrtc::DataBuffer& buffer) override {
        signal.update([&] { received += buffer.size(); });
    }
    // Wakes the sender when the queue has fallen to the threshold.
    void OnBufferedAmountChange(uint64_t) override {
        if (channel->buffered_amount() <= lowMark) signal.update([&] { low = true; });
    }
};

}  // namespace direct

// A connected pair driven without the layer, moving the same bursts.
struct DirectLane {
    direct::Signal signal;
    direct::Peer a{signal}, b{signal};
    std::optional<webrtc::DataBuffer> message;

    DirectLane() {
        layer::factories();  // the process-wide set-up (SSL, the library's logging) is the layer's
        auto made = a.pc->CreateDataChannelOrError("bulk", nullptr);
        if (!made.ok()) throw std::runtime_error(made.error().message());
        a.channel = made.MoveValue();
        a.channel->RegisterObserver(&a);
        b.applyRemote(webrtc::SdpType::kOffer, a.describeLocal());
        a.applyRemote(webrtc::SdpType::kAnswer, b.describeLocal());
        signal.wait([&] { return a.open && b.channel; });
        // The bytes are made once; the library shares them between sends (copy on write).
        message.emplace(rtc::CopyOnWriteBuffer(std::string(messageSize, 'k')), true);
    }

    bool burst() {
        webrtc::DataChannelInterface& out = *a.channel;
        signal.update([&] { b.received = 0; });
        int sent = 0;
        while (sent < messagesPerIteration) {
            while (sent < messagesPerIteration && out.buffered_amount() <= highMark) {
                if (!out.Send(*message)) return false;
                ++sent;
            }
            if (sent == messagesPerIteration) break;
            signal.update([&] { a.low = false; });
            if (out.buffered_amount() > lowMark) signal.wait([&] { return a.low; });
        }
        signal.wait([&] { return b.received >= LayerLane::perBurst(); });
        return true;
    }
};

static void BM_DataChannelThroughputDirect(benchmark::State& state) {
    DirectLane lane;
    for (auto _ : state) {
        if (!lane.burst()) return state.SkipWithError("the channel refused a message");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * LayerLane::perBurst()));
}
BENCHMARK(BM_DataChannelThroughputDirect)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// The layer's cost as one figure that the machine's other work moves little: each iteration sends one
// burst through the layer and one directly, back to back (the order alternating). The counters give
// the two rates, the overhead from the summed times and the median of the per-iteration overheads,
// which a burst slowed by the machine's other work moves least.
static void BM_DataChannelLayerOverDirect(benchmark::State& state) {
    LayerLane layerLane;
    DirectLane directLane;
    std::vector<double> ratios;
    double layerSeconds = 0, directSeconds = 0;
    auto timed = [](auto& lane) {
        auto start = std::chrono::steady_clock::now();
        bool ok = lane.burst();
        return ok ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1.0;
    };
    for (auto _ : state) {
        bool layerFirst = ratios.size() % 2 == 0;
        double layer = layerFirst ? timed(layerLane) : 0;
        double direct = timed(directLane);
        if (!layerFirst) layer = timed(layerLane);
        if (layer < 0 || direct < 0) return state.SkipWithError("the channel refused a message");
        layerSeconds += layer;
        directSeconds += direct;
        ratios.push_back(layer / direct);
    }
    std::ranges::sort(ratios);
    double median = ratios.size() % 2 ? ratios[ratios.size() / 2]
                                      : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    double bytes = static_cast<double>(ratios.size()) * static_cast<double>(LayerLane::perBurst());
    state.counters["layer_MiBps"] = bytes / layerSeconds / (1024 * 1024);
    state.counters["direct_MiBps"] = bytes / directSeconds / (1024 * 1024);
    state.counters["overhead_pct"] = (layerSeconds / directSeconds - 1) * 100;
    state.counters["median_overhead_pct"] = (median - 1) * 100;
}
BENCHMARK(BM_DataChannelLayerOverDirect)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
