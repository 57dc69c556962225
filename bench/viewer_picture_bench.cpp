// The viewer's picture controllers against the budgets they run in: one automatic-choice tick against
// its 0.25-s period; one 4-ms pacing pass of a 4-MB tile summary on the main thread against Base64 of
// the same chunks alone; and, in-process on the screen codec host, the time from turning the codec on
// until its first whole picture reaches the window's hook, at session start and after a switch.

#include <benchmark/benchmark.h>

#include <chrono>

#include "picture/codec/host/screen_codec_host.h"
#include "platform/crypto/base64.h"
#include "testing/main_loop.h"
#include "viewer/viewer_fakes.h"

namespace {

using namespace std::chrono_literals;
using namespace kn;

struct Viewer {
    explicit Viewer(bool realPicture = false) {
        auto services = fx.services();
        if (realPicture) services.lanes = nullptr;
        v = ViewerController::make("123456789", TechnicianProfile{.name = "Ann", .company = {}, .phone = {}, .email = {}, .web = {}, .avatar = {}},
                                   ViewerController::Mode::screen, std::nullopt, std::move(services), defaults);
        v->channels.input = input;
        v->setPhase({ViewerController::Phase::Kind::connected});
    }
    fakes::Everything fx;
    UserDefaults defaults{std::filesystem::temp_directory_path() / "kn-viewer-picture-bench.json", "/nonexistent"};
    std::shared_ptr<fakes::Channel> input = std::make_shared<fakes::Channel>("input");
    std::shared_ptr<ViewerController> v;
};

// The controller's tick with the codec on, a full second of samples and host reports: the whole rule
// runs (summary of the reports, the moving and strain tests) without switching.
void AutomaticPictureTick(benchmark::State& state) {
    Viewer viewer(true);
    auto& v = *viewer.v;
    v.session.remotePermissions = {{"screenCodec", true}};
    v.picture.screenCodec = true;
    v.connect.picture = "auto";
    v.picture.automatic.switchedAt = -1e9;
    double now = std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
    bool login = false;
    for (int i = 0; i < 8; ++i) v.picture.hostActivity.note(Json{{"frames", 10}, {"area", 0.001}, {"waited", 0}}, now - 0.5 * i, login);
    for (auto _ : state) {
        v.automaticPictureTick();
        if (v.picture.automatic.samples.size() > 12) v.picture.automatic.samples.pop_front();
    }
}
BENCHMARK(AutomaticPictureTick)->Unit(benchmark::kMicrosecond);

// A channel whose buffered amount grows with what was sent (a pass stops above 47,999 bytes), emptied
// before each pass as if the 4 ms had carried it away.
struct Filling final : ViewerChannel {
    std::string label() const override { return "input"; }
    bool isOpen() const override { return true; }
    bool send(const webrtc::DataBuffer& b) override {
        buffered += b.data.size();
        return true;
    }
    std::uint64_t bufferedAmount() const override { return buffered; }
    std::uint64_t buffered = 0;
};

struct Client final : TileClient {
    std::string storeID() const override { return {}; }
    std::int64_t ownTiles() const override { return 1; }
    std::optional<Summary> summary() const override { return whole; }
    std::optional<Summary> quick() const override { return Summary{11, {}}; }
    std::shared_ptr<TileStoreClient> decoderStore() override { return nullptr; }
    void rebuildSummaries() override {}
    Summary whole{11, std::vector<std::uint8_t>(4'000'000, 0x5A)};
};

void SummaryPacingPass(benchmark::State& state) {
    Viewer viewer;
    auto& v = *viewer.v;
    auto channel = std::make_shared<Filling>();
    v.channels.input = channel;
    v.session.remotePermissions = {{"screenCodec", true}};
    auto client = std::make_shared<Client>();
    v.tileStoreClientReady(client);
    v.tiles.codecAsked = true;
    std::int64_t chunks = 0;
    for (auto _ : state) {
        if (!v.tiles.rest) v.tiles.rest = ViewerController::TileSummaryState::Rest{client->whole, 0};
        channel->buffered = 0;
        const auto before = v.tiles.rest->at;
        v.sendTileStoreRest();
        chunks += ((v.tiles.rest ? v.tiles.rest->at : 4'000'000) - before + 11'999) / 12'000;
    }
    state.counters["chunks_per_pass"] = double(chunks) / double(state.iterations());
}
BENCHMARK(SummaryPacingPass)->Unit(benchmark::kMicrosecond);

void Base64OfThePassChunks(benchmark::State& state) {
    std::vector<std::uint8_t> chunk(12'000, 0x5A);
    for (auto _ : state)
        for (int i = 0; i < 3; ++i) benchmark::DoNotOptimize(crypto::base64Encode(crypto::ByteView(chunk.data(), chunk.size())));
}
BENCHMARK(Base64OfThePassChunks)->Unit(benchmark::kMicrosecond);

// The viewer's answers go back to the host, as on the "screen" channel (its pacing waits for them).
struct Forward final : ViewerChannel {
    std::string label() const override { return "screen"; }
    bool isOpen() const override { return true; }
    bool send(const webrtc::DataBuffer& b) override {
        dispatch::mainQueue().async([host = host, bytes = CodecBytes(b.data.begin(), b.data.end())] {
            if (auto h = host.lock()) h->receiveViewerData(bytes);
        });
        return true;
    }
    std::uint64_t bufferedAmount() const override { return 0; }
    std::weak_ptr<ScreenCodecHost> host;
};

// The codec's first whole picture of a 1920 × 1080 screen at the window's hook, in-process.
constexpr int W = 1920, H = 1080;
void FirstCodecPicture(benchmark::State& state, bool afterSwitch) {
    auto source = std::make_shared<capture::SyntheticSource>(W, H);
    for (int y = 0; y < H; y += 45)
        for (int x = 0; x < W; x += 60) source->fill({x, y, 60, 45}, std::uint32_t((x * 7919 + y * 104729) & 0xFFFFFF));
    ScreenCodecHost::Environment env;
    env.makeCapture = [source] {
        return ScreenCodecCapture::make([source]() -> Result<ScreenCodecCapture::Content> {
            display::Monitor monitor{1, "synthetic", display::Rect{0, 0, W, H}, W, H, true};
            return ScreenCodecCapture::Content{source, {monitor}};
        });
    };
    env.geometry = [](std::uint32_t) { return DisplayGeometry{W, H, W}; };
    env.declareUserActivity = [] {};
    auto viewer = std::make_unique<Viewer>(true);
    for (auto _ : state) {
        if (!afterSwitch) viewer = std::make_unique<Viewer>(true);
        auto& v = *viewer->v;
        std::weak_ptr<ViewerController> weak = viewer->v;
        auto screen = std::make_shared<Forward>();
        auto host = ScreenCodecHost::make({[weak, screen](CodecBytes part) {
                                               if (auto c = weak.lock())
                                                   c->routeChannelMessage("screen", {std::string(part.begin(), part.end()), true}, *screen);
                                           },
                                           [] { return std::int64_t(0); }, [](double) {}},
                                          env);
        screen->host = host;
        v.screenChannelArrived(screen);
        bool whole = false;
        v.onCodecFrame = [&](const ViewerController::CodecFrame& f) { whole = whole || (f.width == W && f.height == H); };
        if (afterSwitch) v.setScreenCodec(false);
        const auto began = std::chrono::steady_clock::now();
        v.setScreenCodec(true);
        host->showDisplay(1, std::nullopt, 1);
        if (!kn::testing::runUntil([&] { return whole; }, 20s)) state.SkipWithError("no picture");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        host->stopPicture();
        host.reset();
        v.onCodecFrame = nullptr;
        kn::testing::runFor(20ms);
    }
}
BENCHMARK_CAPTURE(FirstCodecPicture, session_start, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(FirstCodecPicture, after_a_switch, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
