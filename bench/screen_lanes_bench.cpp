// The screen lanes on loopback against one plain data channel, in one run: numbered messages of 24,000
// bytes over 4 lanes (and the spare) against the same bytes on one reliable ordered channel of the
// WebRTC layer, as goodput and p99 delivery time (send to hand-over); the viewer's cost per message
// (in order and out of order); and the codec host end to end at 1920×1080 under Xvfb, from an X client's
// drawing to the decoded picture showing it.
//
// Run: ./kn_screen_lanes_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "picture/codec/decoder/screen_codec_decoder.h"
#include "picture/codec/host/screen_codec_host.h"
#include "picture/lanes/screen_lanes_host.h"
#include "picture/lanes/screen_lanes_viewer.h"
#include "platform/webrtc/peer_connection.h"
#include "testing/main_loop.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"

namespace {

using namespace std::chrono_literals;
using kn::CodecBytes;
using kn::CodecView;

constexpr std::size_t kMessage = 24'000;
constexpr int kMessages = 400;             // 9.6 MB an iteration
constexpr std::int64_t kHighMark = 2'000'000;  // the sender waits above this many queued bytes

std::int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

CodecBytes stamped() {
    CodecBytes m(kMessage, 0x20);
    const std::int64_t t = nowNs();
    std::memcpy(m.data() + 1, &t, sizeof t);
    return m;
}

struct Latencies {
    std::vector<double> ms;
    void note(CodecView m) {
        if (m.size() < 9) return;
        std::int64_t t = 0;
        std::memcpy(&t, m.data() + 1, sizeof t);
        ms.push_back(double(nowNs() - t) / 1e6);
    }
    double p99() {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, std::size_t(double(ms.size()) * 0.99))];
    }
};

std::shared_ptr<kn::webrtc::Factory> loopbackFactory() {
    auto made = kn::webrtc::Factory::create({.loopbackOnly = true});
    return made ? *made : nullptr;
}

// The "screen" channel of a session, in memory: the lanes carry everything here.
struct MemoryScreen : kn::LaneOutlet {
    std::function<void(CodecBytes)> to;
    bool send(CodecView bytes) override {
        kn::dispatch::mainQueue().async([to = to, b = CodecBytes(bytes.begin(), bytes.end())] {
            if (to) to(b);
        });
        return true;
    }
    std::int64_t bufferedAmount() const override { return 0; }
    bool isOpen() const override { return true; }
};

struct LanePair {
    std::map<int, std::shared_ptr<kn::webrtc::Factory>> factories;
    std::shared_ptr<MemoryScreen> screen = std::make_shared<MemoryScreen>();
    std::shared_ptr<kn::ScreenLanesHost> host;
    std::shared_ptr<kn::ScreenLanesViewer> viewer = kn::ScreenLanesViewer::make();
    std::int64_t delivered = 0;
    Latencies latencies;

    bool start() {
        std::weak_ptr<kn::ScreenLanesViewer> v = viewer;
        host = kn::ScreenLanesHost::make(screen, [v](kn::Json m) {
            kn::dispatch::mainQueue().async([v, m] {
                if (auto x = v.lock()) x->receiveSignal(m);
            });
        });
        std::weak_ptr<kn::ScreenLanesHost> h = host;
        auto factoryFor = [this](int key) {
            auto& f = factories[key];
            if (!f) f = loopbackFactory();
            return f;
        };
        host->factoryFor = factoryFor;
        viewer->factoryFor = [factoryFor](int lane) mutable { return factoryFor(100 + lane); };
        screen->to = [v](CodecBytes b) {
            if (auto x = v.lock()) x->receive(b);
        };
        viewer->signal = [h](kn::Json m) {
            kn::dispatch::mainQueue().async([h, m] {
                if (auto x = h.lock()) x->handleSignal(m);
            });
        };
        viewer->send = [h](CodecBytes m) {
            kn::dispatch::mainQueue().async([h, m] {
                if (auto x = h.lock()) x->receive(m);
            });
        };
        viewer->deliver = [this](CodecView m) {
            ++delivered;
            latencies.note(m);
        };
        host->start(4, {}, false, std::nullopt, false);
        return kn::testing::runUntil([&] { return host->openLanes() == 5 && viewer->openChannels() == 5; }, 15s);
    }
    ~LanePair() {
        if (host) host->stop();
        viewer->close();
        kn::testing::runFor(50ms);
    }
};

void BM_LanesFourAndSpare(benchmark::State& state) {
    LanePair pair;
    if (!pair.start()) return state.SkipWithError("the lanes did not come up");
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const std::int64_t target = pair.delivered + kMessages;
        for (int i = 0; i < kMessages; ++i) {
            kn::testing::runUntil([&] { return pair.host->queuedBytes() < kHighMark; }, 10s);
            pair.host->send(stamped());
        }
        if (!kn::testing::runUntil([&] { return pair.delivered >= target; }, 30s)) return state.SkipWithError("messages lost");
        bytes += std::int64_t(kMessages) * std::int64_t(kMessage);
    }
    state.SetBytesProcessed(bytes);
    state.counters["p99_ms"] = pair.latencies.p99();
}
BENCHMARK(BM_LanesFourAndSpare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// One offer and answer from a to b; false when a step failed.
bool negotiate(kn::webrtc::PeerConnection& a, kn::webrtc::PeerConnection& b) {
    using kn::webrtc::SessionDescription;
    auto describe = [](auto make) {
        std::optional<kn::Result<SessionDescription>> slot;
        make([&](kn::Result<SessionDescription> r) { slot = std::move(r); });
        kn::testing::runUntil([&] { return slot.has_value(); }, 10s);
        return slot && *slot ? std::optional<SessionDescription>(**slot) : std::nullopt;
    };
    auto apply = [](auto set) {
        std::optional<bool> ok;
        set([&](kn::Result<void> r) { ok = r.has_value(); });
        kn::testing::runUntil([&] { return ok.has_value(); }, 10s);
        return ok.value_or(false);
    };
    auto offer = describe([&](auto done) { a.createOffer({}, std::move(done)); });
    if (!offer || !apply([&](auto done) { a.setLocalDescription(*offer, std::move(done)); }) ||
        !apply([&](auto done) { b.setRemoteDescription(*offer, std::move(done)); }))
        return false;
    auto answer = describe([&](auto done) { b.createAnswer(std::move(done)); });
    return answer && apply([&](auto done) { b.setLocalDescription(*answer, std::move(done)); }) &&
           apply([&](auto done) { a.setRemoteDescription(*answer, std::move(done)); });
}

void BM_OnePlainChannel(benchmark::State& state) {
    auto fa = loopbackFactory(), fb = loopbackFactory();
    if (!fa || !fb) return state.SkipWithError("no factory");
    auto a = *fa->createPeerConnection({});
    auto b = *fb->createPeerConnection({});
    std::shared_ptr<kn::webrtc::DataChannel> remote;
    a->onIceCandidate = [b](const kn::webrtc::IceCandidate& c) { b->addIceCandidate(c, [](kn::Result<void>) {}); };
    b->onIceCandidate = [a](const kn::webrtc::IceCandidate& c) { a->addIceCandidate(c, [](kn::Result<void>) {}); };
    b->onDataChannel = [&](std::shared_ptr<kn::webrtc::DataChannel> c) { remote = std::move(c); };
    auto channel = *a->createDataChannel("screen");
    bool done = false;
    if (!negotiate(*a, *b)) return state.SkipWithError("no offer and answer");
    done = true;
    if (!kn::testing::runUntil([&] { return done && remote && channel->state() == kn::webrtc::DataChannelState::open; }, 15s))
        return state.SkipWithError("the channel did not open");
    std::int64_t delivered = 0;
    Latencies latencies;
    remote->onMessage = [&](const kn::webrtc::DataBuffer& m) {
        ++delivered;
        latencies.note(CodecView(reinterpret_cast<const std::uint8_t*>(m.data.data()), m.data.size()));
    };
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const std::int64_t target = delivered + kMessages;
        for (int i = 0; i < kMessages; ++i) {
            kn::testing::runUntil([&] { return std::int64_t(channel->bufferedAmount()) < kHighMark; }, 10s);
            auto m = stamped();
            channel->send({std::string(m.begin(), m.end()), true});
        }
        if (!kn::testing::runUntil([&] { return delivered >= target; }, 30s)) return state.SkipWithError("messages lost");
        bytes += std::int64_t(kMessages) * std::int64_t(kMessage);
    }
    state.SetBytesProcessed(bytes);
    state.counters["p99_ms"] = latencies.p99();
    remote->onMessage = nullptr;
    a->close();
    b->close();
    kn::testing::runFor(50ms);
}
BENCHMARK(BM_OnePlainChannel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The viewer's receive per message: in order, and every pair swapped (one waits, then two go out).
void BM_ViewerReceive(benchmark::State& state) {
    const bool swapped = state.range(0) != 0;
    auto viewer = kn::ScreenLanesViewer::make();
    std::int64_t delivered = 0;
    viewer->deliver = [&](CodecView) { ++delivered; };
    CodecBytes body(1'000, 0x20);
    std::vector<CodecBytes> messages;
    for (std::uint32_t n = 0; n < 1024; ++n) messages.push_back(kn::lanes::numbered(swapped ? (n ^ 1u) : n, body));
    std::uint32_t base = 0;
    for (auto _ : state) {
        for (auto& m : messages) {
            const std::uint32_t n = (std::uint32_t(m[1]) | std::uint32_t(m[2]) << 8 | std::uint32_t(m[3]) << 16 | std::uint32_t(m[4]) << 24);
            const std::uint32_t shifted = (n & 1023u) + base;
            std::memcpy(m.data() + 1, &shifted, 4);
            viewer->receive(m);
            std::memcpy(m.data() + 1, &n, 4);
        }
        base += 1024;
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 1024);
    if (delivered != std::int64_t(state.iterations()) * 1024) state.SkipWithError("not every message came out");
}
BENCHMARK(BM_ViewerReceive)->Arg(0)->Arg(1);

// An X client draws, the codec host captures and codes it, the decoder shows it: the time until the
// decoded picture shows the drawing.
void BM_CodecHostEndToEnd1080p(benchmark::State& state) {
    constexpr int W = 1920, H = 1080;
    kn::testing::Xvfb xvfb(W, H);
    if (!xvfb.ok()) return state.SkipWithError("no Xvfb");
    kn::testing::XClient client(xvfb.display());
    auto window = client.window(0, 0, W, H, [](int x, int y) { return ((x / 3 + y / 5) % 3) ? 0xFFFFFFu : 0x101010u; });
    client.sync();
    const std::string display = xvfb.display();
    kn::ScreenCodecHost::Environment env;
    env.makeCapture = [display] {
        return kn::ScreenCodecCapture::make([display]() -> kn::Result<kn::ScreenCodecCapture::Content> {
            auto source = kn::capture::openX11Source(display);
            if (!source) return std::unexpected(source.error());
            kn::display::Monitor m{1, "Xvfb", kn::display::Rect{0, 0, W, H}, W, H, true};
            return kn::ScreenCodecCapture::Content{std::shared_ptr<kn::capture::Source>(std::move(*source)), {m}};
        });
    };
    env.geometry = [](std::uint32_t) { return kn::DisplayGeometry{W, H, W}; };
    auto decoder = kn::ScreenCodecDecoder::make();
    std::weak_ptr<kn::ScreenCodecDecoder> wd = decoder;
    auto host = kn::ScreenCodecHost::make({[wd](CodecBytes part) {
                                               kn::dispatch::mainQueue().async([wd, part = std::move(part)] {
                                                   if (auto d = wd.lock()) d->receive(part);
                                               });
                                           },
                                           [] { return std::int64_t(0); }, [](double) {}},
                                          env);
    std::weak_ptr<kn::ScreenCodecHost> wh = host;
    decoder->send = [wh](CodecBytes answer) {
        kn::dispatch::mainQueue().async([wh, answer = std::move(answer)] {
            if (auto h = wh.lock()) h->receiveViewerData(answer);
        });
    };
    std::shared_ptr<kn::SharedSurface> shown;
    decoder->present = [&](std::shared_ptr<kn::SharedSurface> s, std::int64_t, std::int64_t, bool, auto) { shown = std::move(s); };
    host->setBlocks(true);
    host->setZstd(true);
    host->setColumns(true);
    host->setStream(true);
    host->showDisplay(1, std::nullopt, 1);
    if (!kn::testing::runUntil([&] { return shown && shown->width() == W; }, 20s)) return state.SkipWithError("no first picture");
    std::uint32_t color = 0x200000;
    int round = 0;
    for (auto _ : state) {
        color = (color + 0x0A0B07) & 0xFFFFFF;
        const int x = 100 + (round * 97) % 1500, y = 100 + (round * 53) % 800;
        ++round;
        client.fill(window, x, y, 200, 120, color);
        client.sync();
        const bool seen = kn::testing::runUntil(
            [&] { return shown && (shown->row(y + 60)[x + 100] & 0xFFFFFF) == color; }, 10s);
        if (!seen) return state.SkipWithError("the drawing never showed");
    }
    host->stopPicture();
    host.reset();
    decoder->end();
    kn::testing::runFor(100ms);
}
BENCHMARK(BM_CodecHostEndToEnd1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(30);

}  // namespace
