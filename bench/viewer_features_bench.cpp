// The viewer's other half against its plain peers: dispatching a recorded mix of the host's messages
// against decoding them alone; reading a 200-entry statistics report against the library producing a
// report; and a whole connection from "accepted" to connected against a bare pair of peer connections.

#include <benchmark/benchmark.h>

#include <stdexcept>

#include "connect/channel_message_codec.h"
#include "connect/rtc/peer_connection_factory.h"
#include "testing/main_loop.h"
#include "viewer/viewer_fakes.h"
#include "viewer/viewer_features.h"

namespace {

using namespace std::chrono_literals;
using kn::Json;
using kn::testing::runUntil;

// Every connection here stays on this machine.
[[maybe_unused]] const bool kLoopback = (kn::useLoopbackFactoriesForTesting(), true);

struct Others final : kn::ChannelMessageHandlers {
    void handle(kn::ViewerController&, const std::string&, const Json&) override { ++count; }
    std::size_t count = 0;
};

kn::UserDefaults& benchDefaults() {
    static kn::UserDefaults defaults{std::filesystem::temp_directory_path() / "kn-viewer-features-bench.json", "/nonexistent"};
    return defaults;
}

std::shared_ptr<kn::ViewerController> makeViewer(kn::ViewerServices services) {
    return kn::ViewerController::make("123456789",
                                      kn::TechnicianProfile{.name = "Ann", .company = {}, .phone = {}, .email = {}, .web = {}, .avatar = {}},
                                      kn::ViewerController::Mode::screen, std::nullopt, std::move(services), benchDefaults());
}

// What a host sends in the first minute of a session, as channel buffers (the pointer's news dominates).
std::vector<kn::connect::ChannelBuffer> recordedMix() {
    std::vector<Json> messages{
        {{"t", "info"}, {"computer", "Desk"}, {"user", "ann"}, {"os", "Debian GNU/Linux 12 (bookworm)"}},
        {{"t", "limits"}, {"down", 0}, {"up", 0}, {"longMs", 60}, {"binPointer", 1}, {"deflate", 1}, {"farRelay", 1}},
        {{"t", "permissions"}, {"control", true}, {"files", true}, {"clipboard", true}, {"screenCodec", true}},
        {{"t", "resume"}, {"token", "0F4E6C1A-9F1B-4E55-9D43-9E6A2F1C7B10"}},
        {{"t", "displays"}, {"list", Json::array({{{"id", "1"}, {"w", 1920}, {"h", 1080}}})}},
        {{"t", "health"}, {"cpu", 0.12}, {"mem", 0.4}},
        {{"t", "conn-report"}, {"network", "wifi"}, {"events", Json::array()}},
    };
    for (int i = 0; i < 40; ++i) messages.push_back({{"t", "cpos"}, {"x", 0.25 + i * 0.001}, {"y", 0.5}, {"v", true}});
    for (int i = 0; i < 10; ++i) messages.push_back({{"t", "cursor"}, {"w", 32}, {"h", 32}, {"hx", 4}, {"hy", 4}});
    std::vector<kn::connect::ChannelBuffer> buffers;
    for (auto& m : messages) buffers.push_back(*kn::connect::encodeChannelMessage(m, false));
    return buffers;
}

void DecodeChannelMessageAlone(benchmark::State& state) {
    auto mix = recordedMix();
    std::size_t i = 0;
    for (auto _ : state) {
        auto message = kn::connect::decodeChannelMessage(mix[i++ % mix.size()]);
        benchmark::DoNotOptimize(message);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeChannelMessageAlone);

void HandleChannelMessageOnTheMix(benchmark::State& state) {
    auto others = std::make_shared<Others>();
    kn::ViewerServices services;
    services.otherMessages = others;
    auto viewer = makeViewer(services);
    viewer->setPhase({kn::ViewerController::Phase::Kind::connected});
    auto mix = recordedMix();
    std::size_t i = 0;
    for (auto _ : state) {
        auto message = kn::connect::decodeChannelMessage(mix[i++ % mix.size()]);
        if (message) viewer->handleChannelMessage(*message);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HandleChannelMessageOnTheMix);

// A report of 200 entries shaped like the library's: the transport, the selected pair and its
// candidates, the picture's inbound entry and codec, and the rest candidate pairs and candidates.
kn::webrtc::StatsReport report200() {
    kn::webrtc::StatsReport r;
    auto add = [&](std::string id, std::string type, Json values) {
        r.entries.push_back({std::move(id), std::move(type), 1'000'000, std::move(values)});
    };
    add("T01", "transport", {{"selectedCandidatePairId", "CP0"}, {"bytesSent", 1e6}, {"bytesReceived", 5e7}});
    add("IT1", "inbound-rtp",
        {{"kind", "video"}, {"trackIdentifier", "screen-track"}, {"frameWidth", 1920}, {"frameHeight", 1080},
         {"framesPerSecond", 30}, {"bytesReceived", 5e7}, {"jitterBufferDelay", 2.0}, {"jitterBufferEmittedCount", 900},
         {"framesDecoded", 900}, {"totalDecodeTime", 2.7}, {"packetsLost", 3}, {"packetsReceived", 40000}, {"codecId", "CIT1"}});
    add("CIT1", "codec", {{"mimeType", "video/H264"}});
    for (int i = 0; r.entries.size() < 200; ++i) {
        auto n = std::to_string(i);
        add("CP" + n, "candidate-pair", {{"localCandidateId", "IL" + n}, {"remoteCandidateId", "IR" + n}, {"currentRoundTripTime", 0.02}});
        add("IL" + n, "local-candidate", {{"candidateType", "host"}, {"address", "10.0.0." + n}, {"port", 50000}, {"protocol", "udp"}});
        add("IR" + n, "remote-candidate", {{"candidateType", "srflx"}, {"address", "198.51.100.1"}, {"port", 40000}, {"protocol", "udp"}});
    }
    r.entries.resize(200);
    std::ranges::sort(r.entries, {}, &kn::webrtc::StatsEntry::id);
    return r;
}

void ReadStatistics200Entries(benchmark::State& state) {
    auto viewer = makeViewer({});
    viewer->rtc.screenTrackID = "screen-track";
    auto report = report200();
    for (auto _ : state) {
        auto stats = viewer->readStatistics(report);
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(ReadStatistics200Entries)->Unit(benchmark::kMicrosecond);

// Two connected loopback peers, negotiated directly (no signalling link).
struct BarePair {
    std::shared_ptr<kn::webrtc::PeerConnection> offerer, answerer;
    std::shared_ptr<kn::webrtc::DataChannel> channel;
    bool up = false;

    BarePair() {
        offerer = *(*kn::webrtc::Factory::create({.loopbackOnly = true}))->createPeerConnection({});
        answerer = *(*kn::webrtc::Factory::create({.loopbackOnly = true}))->createPeerConnection({});
        offerer->onIceCandidate = [this](const kn::webrtc::IceCandidate& c) { answerer->addIceCandidate(c, [](kn::Result<void>) {}); };
        answerer->onIceCandidate = [this](const kn::webrtc::IceCandidate& c) { offerer->addIceCandidate(c, [](kn::Result<void>) {}); };
        answerer->onConnectionState = [this](kn::webrtc::ConnectionState s) { up = s == kn::webrtc::ConnectionState::connected; };
        channel = *offerer->createDataChannel("input");
        offerer->createOffer({}, [this](kn::Result<kn::webrtc::SessionDescription> offer) {
            if (!offer) return;
            offerer->setLocalDescription(*offer, [](kn::Result<void>) {});
            answerer->setRemoteDescription(*offer, [this](kn::Result<void>) {
                answerer->createAnswer([this](kn::Result<kn::webrtc::SessionDescription> answer) {
                    if (!answer) return;
                    answerer->setLocalDescription(*answer, [](kn::Result<void>) {});
                    offerer->setRemoteDescription(*answer, [](kn::Result<void>) {});
                });
            });
        });
    }
};

void BarePairToConnected(benchmark::State& state) {
    for (auto _ : state) {
        BarePair pair;
        if (!runUntil([&] { return pair.up; }, 10s)) throw std::runtime_error("the bare pair did not connect");
    }
}
BENCHMARK(BarePairToConnected)->Unit(benchmark::kMillisecond)->UseRealTime();

// The viewer on "accepted" against a scripted host: a bare connection that offers one channel and
// trades candidates through the viewer's signalling link.
struct ScriptedHostLink final : kn::SignalingTransport {
    std::shared_ptr<kn::webrtc::PeerConnection> host;
    bool isOpen() const override { return true; }
    void open() override {}
    void send(kn::SignalMessage message) override {
        if (!message.data || !host) return;
        if (auto& d = message.data->description)
            host->setRemoteDescription({kn::webrtc::SdpType::answer, d->sdp}, [](kn::Result<void>) {});
        if (auto& c = message.data->candidate)
            host->addIceCandidate({c->candidate, c->sdpMid.value_or(""), c->sdpMLineIndex.value_or(0)}, [](kn::Result<void>) {});
    }
    void close(std::vector<kn::SignalMessage>, std::move_only_function<void()> completion) override {
        if (completion) completion();
    }
    void renewSession() override {}
};

struct OneLink final : kn::SignalingLinks {
    std::unique_ptr<kn::SignalingTransport> lanLink(const std::string&) override { return nullptr; }
    std::unique_ptr<kn::SignalingTransport> serverLink() override {
        auto link = std::make_unique<ScriptedHostLink>();
        made = link.get();
        return link;
    }
    bool lanKnowsKey(const std::string&) override { return false; }
    ScriptedHostLink* made = nullptr;
};

void StartConnectionToConnected(benchmark::State& state) {
    static auto hostFactory = *kn::webrtc::Factory::create({.loopbackOnly = true});
    for (auto _ : state) {
        auto links = std::make_shared<OneLink>();
        kn::ViewerServices services;
        services.half = std::make_shared<kn::ViewerFeatures>();
        services.links = links;
        auto viewer = makeViewer(services);
        auto* link = links->made;
        link->host = *hostFactory->createPeerConnection({});
        auto channel = *link->host->createDataChannel("input");
        std::weak_ptr<kn::ViewerController> weak = viewer;
        link->host->onIceCandidate = [weak](const kn::webrtc::IceCandidate& c) {
            kn::SignalMessage m("signal");
            kn::SignalData d;
            d.candidate = kn::SignalData::Candidate{c.candidate, c.sdpMid, c.sdpMLineIndex};
            m.data = d;
            if (auto v = weak.lock(); v && v->session.signaling->onMessage) v->session.signaling->onMessage(m);
        };
        viewer->setPhase({kn::ViewerController::Phase::Kind::waitingForConsent});
        link->onMessage(kn::SignalMessage("accepted"));
        link->host->createOffer({}, [host = link->host, weak](kn::Result<kn::webrtc::SessionDescription> offer) {
            if (!offer) return;
            host->setLocalDescription(*offer, [](kn::Result<void>) {});
            kn::SignalMessage m("signal");
            kn::SignalData d;
            d.description = kn::SignalData::Description{"offer", offer->sdp};
            m.data = d;
            if (auto v = weak.lock(); v && v->session.signaling->onMessage) v->session.signaling->onMessage(m);
        });
        if (!runUntil([&] { return viewer->session.phase.kind == kn::ViewerController::Phase::Kind::connected; }, 10s))
            throw std::runtime_error("the viewer did not connect");
        viewer->resetConnection();
        link->host->close();
    }
}
BENCHMARK(StartConnectionToConnected)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
