// The viewer's hot paths against their plain peers: a pointer move in the compact form against the same
// move as JSON text; sendToRemote onto a real open data channel against DataChannel::send of the same
// encoded bytes; and the router's cost per screen and sound buffer against calling the consumer directly.

#include <benchmark/benchmark.h>

#include <stdexcept>

#include "connect/channel_message_codec.h"
#include "testing/main_loop.h"
#include "viewer/viewer_fakes.h"

namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;

// A channel that takes everything and keeps nothing.
struct Sink final : kn::ViewerChannel {
    std::string label() const override { return "pointer"; }
    bool isOpen() const override { return true; }
    bool send(const kn::webrtc::DataBuffer& b) override {
        bytes += b.data.size();
        return true;
    }
    std::uint64_t bufferedAmount() const override { return 0; }
    std::size_t bytes = 0;
};

struct Viewer {
    kn::fakes::Everything fx;
    kn::UserDefaults defaults{std::filesystem::temp_directory_path() / "kn-viewer-bench.json", "/nonexistent"};
    std::shared_ptr<kn::ViewerController> v = kn::ViewerController::make(
        "123456789", kn::TechnicianProfile{.name = "Ann", .company = {}, .phone = {}, .email = {}, .web = {}, .avatar = {}},
        kn::ViewerController::Mode::screen, std::nullopt, fx.services(), defaults);
};

void pointerMoves(benchmark::State& state, bool compact) {
    Viewer viewer;
    auto sink = std::make_shared<Sink>();
    viewer.v->channels.pointer = sink;
    viewer.v->channels.remoteReadsBinaryPointer = compact;
    std::int64_t n = 0;
    for (auto _ : state) {
        // Positions the session window gives: whole hundred-thousandths of the picture.
        double x = double(n % 100000) / 100000, y = double((n * 7) % 100000) / 100000;
        viewer.v->sendPointerMessage({{"t", "mm"}, {"x", x}, {"y", y}, {"n", ++n}});
    }
    state.counters["bytes/move"] = double(sink->bytes) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}
void PointerMoveCompact(benchmark::State& state) { pointerMoves(state, true); }
void PointerMoveJson(benchmark::State& state) { pointerMoves(state, false); }
BENCHMARK(PointerMoveCompact);
BENCHMARK(PointerMoveJson);

// One loopback pair with an open "input" channel from b (the host) to a (the viewer's end is b's peer).
struct Pair {
    struct Side {
        std::shared_ptr<kn::webrtc::Factory> factory;
        std::shared_ptr<kn::webrtc::PeerConnection> pc;
        std::vector<kn::webrtc::IceCandidate> early;
        bool hasRemote = false;
        void take(const kn::webrtc::IceCandidate& c) {
            if (!hasRemote) return early.push_back(c);
            pc->addIceCandidate(c, [](kn::Result<void>) {});
        }
        void remoteSet() {
            hasRemote = true;
            for (auto& c : std::exchange(early, {})) take(c);
        }
    } a, b;
    std::shared_ptr<kn::webrtc::DataChannel> channel, remote;
    std::size_t received = 0;

    template <class T>
    static T wait(std::optional<T>& slot) {
        if (!runUntil([&] { return slot.has_value(); }, 20s)) throw std::runtime_error("timed out");
        return std::move(*slot);
    }
    Pair() {
        for (Side* s : {&a, &b}) {
            s->factory = *kn::webrtc::Factory::create({.loopbackOnly = true});
            s->pc = *s->factory->createPeerConnection({});
        }
        a.pc->onIceCandidate = [this](const kn::webrtc::IceCandidate& c) { b.take(c); };
        b.pc->onIceCandidate = [this](const kn::webrtc::IceCandidate& c) { a.take(c); };
        b.pc->onDataChannel = [this](std::shared_ptr<kn::webrtc::DataChannel> c) { remote = std::move(c); };
        channel = *a.pc->createDataChannel("input");
        std::optional<kn::Result<kn::webrtc::SessionDescription>> offer, answer;
        std::optional<kn::Result<void>> r1, r2, r3, r4;
        a.pc->createOffer({}, [&](auto r) { offer = std::move(r); });
        auto o = *wait(offer);
        a.pc->setLocalDescription(o, [&](auto r) { r1 = r; });
        b.pc->setRemoteDescription(o, [&](auto r) { r2 = r; });
        wait(r1), wait(r2);
        b.remoteSet();
        b.pc->createAnswer([&](auto r) { answer = std::move(r); });
        auto an = *wait(answer);
        b.pc->setLocalDescription(an, [&](auto r) { r3 = r; });
        a.pc->setRemoteDescription(an, [&](auto r) { r4 = r; });
        wait(r3), wait(r4);
        a.remoteSet();
        if (!runUntil([&] { return remote && channel->state() == kn::webrtc::DataChannelState::open; }, 20s))
            throw std::runtime_error("the channel did not open");
        remote->onMessage = [this](const kn::webrtc::DataBuffer&) { ++received; };
    }
    ~Pair() {
        a.pc->close();
        b.pc->close();
        kn::testing::runFor(50ms);
    }
    // Keeps the send buffer from overflowing (the library would close the channel): both runs pace alike.
    void pace() {
        if (channel->bufferedAmount() > (256u << 10))
            runUntil([&] { return channel->bufferedAmount() < (64u << 10); }, 20s);
    }
};

const kn::Json kKey{{"t", "key"}, {"code", "KeyA"}, {"down", true},
                    {"mods", {{"shift", false}, {"control", false}, {"alt", false}, {"meta", false}}}};

void SendToRemoteOnDataChannel(benchmark::State& state) {
    Pair pair;
    Viewer viewer;
    viewer.v->channels.input = std::make_shared<kn::WebRtcViewerChannel>(pair.channel);
    for (auto _ : state) {
        viewer.v->sendToRemote(kKey);
        pair.pace();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SendToRemoteOnDataChannel)->Unit(benchmark::kMicrosecond);

void DataChannelSendOfTheSameBytes(benchmark::State& state) {
    Pair pair;
    auto encoded = *kn::connect::encodeChannelMessage(kKey, false);
    kn::webrtc::DataBuffer buffer{std::string(encoded.data.begin(), encoded.data.end()), false};
    for (auto _ : state) {
        pair.channel->send(buffer);
        pair.pace();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DataChannelSendOfTheSameBytes)->Unit(benchmark::kMicrosecond);

// From a copy on this computer to the "clipboard" message at the far end of the pair (the watch's
// look, the read on the clipboard queue, the send on main), against a "text" input message of the same
// size sent straight away and arriving there.
constexpr std::size_t kCopied = 200;

void arrive(benchmark::State& state, bool viaClipboard) {
    Pair pair;
    Viewer viewer;
    viewer.v->channels.input = std::make_shared<kn::WebRtcViewerChannel>(pair.channel);
    viewer.v->setPhase({kn::ViewerController::Phase::Kind::connected});
    std::int64_t n = 0;
    for (auto _ : state) {
        std::string text(kCopied, char('a' + n++ % 26));
        auto before = pair.received;
        if (viaClipboard) {
            kn::clipboard::Content c;
            c.text = std::move(text);
            viewer.fx.board->set(std::move(c));
            viewer.v->syncClipboard(false);
        } else {
            viewer.v->sendToRemote({{"t", "text"}, {"s", std::move(text)}});
        }
        if (!runUntil([&] { return pair.received > before; }, 5s)) state.SkipWithError("nothing arrived");
    }
    state.SetItemsProcessed(state.iterations());
}
void ClipboardCopyArrives(benchmark::State& state) { arrive(state, true); }
void InputMessageOfTheSameSizeArrives(benchmark::State& state) { arrive(state, false); }
BENCHMARK(ClipboardCopyArrives)->Unit(benchmark::kMicrosecond);
BENCHMARK(InputMessageOfTheSameSizeArrives)->Unit(benchmark::kMicrosecond);

// A sound player that does not keep what it gets.
struct Drop final : kn::SoundSink {
    void play(const std::string& p) override { benchmark::DoNotOptimize(p.data()); }
};

// A screen-codec part and a sound packet as they arrive.
const kn::webrtc::DataBuffer kScreenPart{std::string(16 * 1024, '\x5a'), true};
const kn::webrtc::DataBuffer kSoundPacket{std::string(320, '\x11'), true};

void RouterScreenBuffer(benchmark::State& state) {
    Viewer viewer;
    Sink reply;
    for (auto _ : state) viewer.v->routeChannelMessage("screen", kScreenPart, reply);
    state.SetItemsProcessed(state.iterations());
}
void DirectScreenConsumer(benchmark::State& state) {
    Viewer viewer;
    for (auto _ : state) viewer.fx.lanes->receive(kScreenPart.data, kScreenPart.binary);
    state.SetItemsProcessed(state.iterations());
}
void RouterSoundBuffer(benchmark::State& state) {
    Viewer viewer;
    Sink reply;
    viewer.v->services.audioPlayer = std::make_shared<Drop>();
    for (auto _ : state) viewer.v->routeChannelMessage("audio", kSoundPacket, reply);
    state.SetItemsProcessed(state.iterations());
}
void DirectSoundConsumer(benchmark::State& state) {
    std::shared_ptr<kn::SoundSink> player = std::make_shared<Drop>();
    for (auto _ : state) player->play(kSoundPacket.data);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RouterScreenBuffer);
BENCHMARK(DirectScreenConsumer);
BENCHMARK(RouterSoundBuffer);
BENCHMARK(DirectSoundConsumer);

}  // namespace
