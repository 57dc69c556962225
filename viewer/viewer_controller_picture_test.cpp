// The remote picture on the technician's side: the host's screen codec through the controller's receive
// path to the window's hook, Zovuz Irev on and off with its watchdog, the decoder's reports, and the
// tile store's summary paced on the "input" channel.
#include <gtest/gtest.h>

#include <mutex>

#include "connect/channel_message_codec.h"
#include "connect/rtc/peer_connection_factory.h"
#include "picture/codec/host/screen_codec_host.h"
#include "platform/webrtc/test_pair.h"
#include "platform/crypto/base64.h"
#include "testing/log_capture.h"
#include "testing/main_loop.h"
#include "viewer/viewer_test_fixture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using test::parsed;
using test::ViewerParts;

// A channel whose sends go to a closure (the host's side of the "screen" channel).
struct ForwardChannel final : ViewerChannel {
    explicit ForwardChannel(std::function<void(const webrtc::DataBuffer&)> to) : to_(std::move(to)) {}
    std::string label() const override { return "screen"; }
    bool isOpen() const override { return true; }
    bool send(const webrtc::DataBuffer& buffer) override {
        to_(buffer);
        return true;
    }
    std::uint64_t bufferedAmount() const override { return 0; }
    std::function<void(const webrtc::DataBuffer&)> to_;
};

struct Memory final : ComputerMemory {
    std::optional<std::string> picture(const std::string&) const override { return kind; }
    void setPicture(const std::string&, const std::string& k) override { kind = k; }
    bool slowLink(const std::string&) const override { return slow; }
    void setSlowLink(bool s, const std::string&) override {
        slow = s;
        ++slowSets;
    }
    double linkRate(const std::string&) const override { return rate; }
    void setLinkRate(double kbps, const std::string&) override { rate = kbps; }
    std::optional<std::string> kind;
    bool slow = false;
    int slowSets = 0;
    double rate = 0;
};

std::vector<Json> sentOfType(fakes::Channel& channel, const std::string& type) {
    std::vector<Json> out;
    for (const auto& b : channel.taken()) {
        auto m = parsed(b);
        if (m.value("t", "") == type) out.push_back(m);
    }
    return out;
}

// A picture of coloured blocks (the codec sees edges, flat areas and many colours).
constexpr int W = 320, H = 200;
std::uint32_t blockColour(int x, int y) { return std::uint32_t(((x / 40) * 0x2F1B07 + (y / 25) * 0x0B3D51) & 0xFFFFFF); }

TEST(ViewerPicture, TheHostsCodecPictureReachesTheWindowThroughTheReceivePath) {
    ViewerParts p;
    p.realPicture = true;
    auto& v = p.make();
    p.connected();
    ASSERT_NE(v.picture.codec, nullptr);

    auto source = std::make_shared<capture::SyntheticSource>(W, H);
    for (int y = 0; y < H; y += 25)
        for (int x = 0; x < W; x += 40) source->fill({x, y, 40, 25}, blockColour(x, y));
    auto env = ScreenCodecHost::systemEnvironment();  // with the host's intra coders
    env.makeCapture = [source] {
        return ScreenCodecCapture::make([source]() -> Result<ScreenCodecCapture::Content> {
            display::Monitor monitor{1, "synthetic", display::Rect{0, 0, W, H}, W, H, true};
            return ScreenCodecCapture::Content{source, {monitor}};
        });
    };
    env.geometry = [](std::uint32_t) { return DisplayGeometry{W, H, W}; };
    env.declareUserActivity = [] {};

    // The host's codec messages arrive on the viewer's "screen" channel; the viewer's answers go back.
    std::weak_ptr<ViewerController> weakViewer = p.viewer;
    std::shared_ptr<ScreenCodecHost> host;
    std::weak_ptr<ScreenCodecHost> weakHost;
    auto screen = std::make_shared<ForwardChannel>([&weakHost](const webrtc::DataBuffer& b) {
        dispatch::mainQueue().async([weakHost, bytes = CodecBytes(b.data.begin(), b.data.end())] {
            if (auto h = weakHost.lock()) h->receiveViewerData(bytes);
        });
    });
    host = ScreenCodecHost::make({[weakViewer, screen](CodecBytes part) {
                                      if (auto viewer = weakViewer.lock())
                                          viewer->routeChannelMessage("screen", {std::string(part.begin(), part.end()), true}, *screen);
                                  },
                                  [] { return std::int64_t(0); }, [](double) {}},
                                 env);
    weakHost = host;
    v.screenChannelArrived(screen);

    std::vector<ViewerController::CodecFrame> frames;
    v.onCodecFrame = [&](const ViewerController::CodecFrame& f) { frames.push_back(f); };
    // The viewer's own intra decoder draws the pictures the host codes whole; counted on the way.
    auto makeIntra = v.picture.codec->decoder().makeIntraDecoder;
    ASSERT_TRUE(makeIntra);
    struct Counted final : IntraDecoder {
        Counted(std::unique_ptr<IntraDecoder> d, std::shared_ptr<std::atomic<int>> n) : inner(std::move(d)), decoded(std::move(n)) {}
        std::optional<Picture> decode(const ScreenCodec::IntraPicture& picture) override {
            auto out = inner->decode(picture);
            if (out) ++*decoded;
            return out;
        }
        std::unique_ptr<IntraDecoder> inner;
        std::shared_ptr<std::atomic<int>> decoded;
    };
    auto intraDecoded = std::make_shared<std::atomic<int>>(0);
    v.picture.codec->decoder().makeIntraDecoder = [makeIntra, intraDecoded] {
        return std::make_unique<Counted>(makeIntra(), intraDecoded);
    };
    v.setScreenCodec(true);
    auto options = sentOfType(*p.input, "codec");
    ASSERT_EQ(options.size(), 1u);
    EXPECT_TRUE(options[0]["on"].get<bool>());
    // This computer decodes H.264 in software, and the exact cells always.
    const auto intra = options[0]["intra"].get<std::vector<std::string>>();
    EXPECT_EQ(intra, ViewerScreenCodec::intraFormats());
    EXPECT_EQ(std::ranges::count(intra, "h264"), 1);
    EXPECT_EQ(intra.back(), "lzma");
    host->setIntraCodecs(intra);
    host->setLinkBits(500'000);  // a slow link: exact areas go as LZMA cells

    host->setBlocks(true);
    host->setZstd(true);
    host->setColumns(true);
    host->setStream(true);
    host->showDisplay(1, std::nullopt, 1);

    auto matches = [&] {
        if (frames.empty()) return false;
        const auto& f = frames.back();
        if (!f.surface || f.width != W || f.height != H) return false;
        for (int y = 0; y < H; ++y) {
            const std::uint32_t* row = f.surface->row(y);
            for (int x = 0; x < W; ++x)
                if ((row[x] & 0xFFFFFF) != blockColour(x, y)) return false;
        }
        return true;
    };
    EXPECT_TRUE(testing::runUntil(matches, 10s));
    EXPECT_GT(intraDecoded->load(), 0) << "the exact cells came through the intra decoder";
    EXPECT_EQ(v.remotePictureSize(), (std::pair<std::int64_t, std::int64_t>{W, H}));
    EXPECT_GT(v.codecCounters().framesShown, 0);
    EXPECT_GT(v.codecCounters().bytesReceived, 0);
    // The watchdog saw the picture: its next second ends the watch.
    v.watchZovuzIrev();
    EXPECT_FALSE(v.picture.watch.codecOnAt.has_value());

    // Off: the window hears of it and later buffers show nothing.
    bool off = false;
    v.onCodecOff = [&] { off = true; };
    v.setScreenCodec(false);
    EXPECT_TRUE(off);
    host->stopPicture();
    host.reset();
    testing::runFor(100ms);
}

// ---- Zovuz Irev on and off, on the manual clock ----

struct CodecSwitch : ::testing::Test {
    dispatch::ManualClock clock;
    ViewerParts p;
    std::shared_ptr<Memory> memory = std::make_shared<Memory>();
    testing::LogCapture logs;
    ViewerController* v = nullptr;

    CodecSwitch() {
        p.realPicture = true;
        v = &p.make();
        v->services.memory = memory;
        v->services.operatorLogging = [] { return true; };
        p.connected();
    }
    ~CodecSwitch() override {
        p.viewer.reset();
        clock.runUntilIdle();
    }
    void step(std::chrono::milliseconds d) {
        for (auto left = d; left > 0ms; left -= 100ms) {
            clock.advance(std::min(left, std::chrono::milliseconds(100)));
            clock.runUntilIdle();
        }
    }
};

TEST_F(CodecSwitch, SettingTheSameValueSendsNothingAndWideColourModesBecomeFull) {
    v->setScreenCodec(false);
    EXPECT_TRUE(p.input->taken().empty());
    v->picture.colorMode = "256";
    v->setScreenCodec(true);
    auto sent = p.input->taken();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(parsed(sent[0]), (Json{{"t", "color"}, {"mode", "full"}}));
    auto options = parsed(sent[1]);
    EXPECT_EQ(options["t"], "codec");
    EXPECT_EQ(options["on"], true);
    EXPECT_EQ(options["lanes"], 4);
    EXPECT_EQ(options["stream"], true);
    EXPECT_EQ(options["pieces"], false);
    EXPECT_EQ(options["piecesFormat"], 7);
    EXPECT_EQ(options["diag"], true);
    EXPECT_EQ(v->picture.colorMode, "full");
    v->setScreenCodec(false);
    v->picture.colorMode = "16";
    p.input->taken();
    v->setScreenCodec(true);
    EXPECT_EQ(sentOfType(*p.input, "color").size(), 0u);
    EXPECT_EQ(v->picture.colorMode, "16");
}

TEST_F(CodecSwitch, WithoutAPictureTheWatchRestartsWithThenWithoutStoredTilesThenGivesUpForVideo) {
    v->services.tileStoreClient = [](const std::string&, std::function<void(std::shared_ptr<TileClient>)>) {};
    v->setScreenCodec(true);
    auto first = sentOfType(*p.input, "codec");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0]["store"].get<bool>());

    step(5900ms);
    EXPECT_TRUE(v->picture.screenCodec) << "no restart before 6 s";
    step(200ms);
    EXPECT_TRUE(logs.contains("Kestrelon viewer: Zovuz Irev's picture didn't come – starting it again"));
    step(600ms);  // off, and on again 0.5 s later
    auto second = sentOfType(*p.input, "codec");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_FALSE(second[0]["on"].get<bool>());
    EXPECT_TRUE(second[1]["on"].get<bool>());
    EXPECT_TRUE(second[1]["store"].get<bool>());

    step(6000ms);
    EXPECT_TRUE(logs.contains("starting it again (without the stored tiles)"));
    step(600ms);
    auto third = sentOfType(*p.input, "codec");
    ASSERT_EQ(third.size(), 2u);
    EXPECT_FALSE(third[1]["store"].get<bool>()) << "the third start goes without stored tiles";

    step(6600ms);
    EXPECT_TRUE(logs.contains("Kestrelon viewer: Zovuz Irev's picture didn't come – video instead"));
    EXPECT_FALSE(v->picture.screenCodec);
    step(2000ms);
    EXPECT_FALSE(v->picture.screenCodec) << "video stays";
}

TEST_F(CodecSwitch, TheWatchWaitsFourSecondsAfterTheLastByteAndAWallClockStepChangesNothing) {
    v->setScreenCodec(true);
    CodecWatchdog& w = v->picture.watch;
    const double on = *w.codecOnAt;
    // Bytes trickle in until 7 s after the start; the watch restarts 4 s after the last one.
    for (double t : {1.0, 3.0, 5.0, 7.0}) EXPECT_EQ(w.tick(on + t, std::int64_t(t * 1000)).action, CodecWatchdog::Action::none);
    EXPECT_EQ(w.tick(on + 10.9, 7000).action, CodecWatchdog::Action::none);
    EXPECT_EQ(w.tick(on + 11.0, 7000).action, CodecWatchdog::Action::restart);

    // The controller's watch measures on the monotonic clock: moving the wall clock a day ahead does
    // not make the picture overdue.
    v->setScreenCodec(false);
    v->setScreenCodec(true);
    clock.setWallTime(clock.wallNow() + 24h);
    step(3000ms);
    EXPECT_TRUE(v->picture.screenCodec);
    EXPECT_EQ(v->picture.watch.restarts, 1);
}

TEST_F(CodecSwitch, FirstPictureRatesAreRememberedOnlyAboveTheThresholds) {
    struct Case {
        std::int64_t bytes;
        double seconds;
        std::optional<double> kbps;
    };
    for (const auto& c : std::vector<Case>{{50'000, 1.0, std::nullopt},
                                           {150'000, 0.2, std::nullopt},
                                           {250'000, 0.2, 10'000.0},
                                           {60'000, 0.3, 1600.0}}) {
        auto kbps = firstPictureKbps(c.bytes, c.seconds);
        ASSERT_EQ(kbps.has_value(), c.kbps.has_value()) << c.bytes;
        if (kbps) {
            EXPECT_NEAR(*kbps, *c.kbps, 1e-6);
        }
    }
    memory->slow = true;
    v->firstPictureMeasured(250'000, 0.2);
    EXPECT_FALSE(memory->slow);
    EXPECT_EQ(memory->rate, 10'000);
    EXPECT_TRUE(v->picture.linkMeasured);
    EXPECT_TRUE(logs.contains("Kestrelon viewer: first picture 244 KB in 0.2 s = 10000 kbit/s"));
    memory->slowSets = 0;
    v->firstPictureMeasured(200'000, 0.5);  // 3,200 kbit/s: the slow-link memory stays
    EXPECT_EQ(memory->slowSets, 0);
    EXPECT_EQ(memory->rate, 3200);
}

TEST_F(CodecSwitch, DecoderReportsLogOnceAndOnlyWhileTheCodecCarriesThePicture) {
    v->codecReduced(1);  // video: nothing
    EXPECT_EQ(v->picture.codecReduction, 0);
    v->setScreenCodec(true);
    struct Case {
        std::uint8_t flags;
        const char* line;
    };
    for (const auto& c : std::vector<Case>{{3, "codec picture reduced (slow link)"},
                                           {2, "codec picture reduced (remote Mac busy)"},
                                           {4, "codec picture reduced (the window's size)"},
                                           {0, "codec picture as chosen"}}) {
        logs.clear();
        v->codecReduced(c.flags);
        v->codecReduced(c.flags);
        EXPECT_EQ(logs.count(c.line), 1u) << c.line;
        EXPECT_EQ(v->picture.codecReduction, c.flags);
    }
    EXPECT_TRUE(memory->slow);
    v->codecStreamBroken();
    v->codecStreamBroken();
    EXPECT_EQ(logs.count("stream came damaged"), 1u);
    p.input->taken();
    v->setScreenCodec(false);
    v->setScreenCodec(true);
    auto options = sentOfType(*p.input, "codec");
    ASSERT_EQ(options.size(), 2u);
    EXPECT_FALSE(options[1]["stream"].get<bool>());
    EXPECT_EQ(v->picture.codecReduction, 0) << "cleared when the codec stopped";
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

// ---- The tile store's summary ----

struct FakeTileClient final : TileClient {
    std::string id = "store0123456789abcdef";
    std::int64_t own = 5;
    std::optional<Summary> whole, newest;
    int rebuilds = 0;
    std::string storeID() const override { return id; }
    std::int64_t ownTiles() const override { return own; }
    std::optional<Summary> summary() const override { return whole; }
    std::optional<Summary> quick() const override { return newest; }
    std::shared_ptr<TileStoreClient> decoderStore() override { return nullptr; }
    void rebuildSummaries() override { ++rebuilds; }
};

TileClient::Summary summaryOf(std::size_t n, std::int64_t probes = 11) {
    TileClient::Summary s{probes, std::vector<std::uint8_t>(n)};
    for (std::size_t i = 0; i < n; ++i) s.bytes[i] = std::uint8_t(i * 7 + i / 256);
    return s;
}

struct Summary : CodecSwitch {
    std::shared_ptr<FakeTileClient> client = std::make_shared<FakeTileClient>();
    std::vector<Json> store() { return sentOfType(*p.input, "codec-store"); }
};

TEST_F(Summary, ThirtyThousandBytesGoAsThreeBase64ChunksAndTheStoreRebuilds) {
    client->whole = summaryOf(30'000);
    v->tileStoreClientReady(client);
    auto sent = store();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0], (Json{{"t", "codec-store"}, {"id", client->id}, {"n", 5}}));
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(sent[i]["at"], std::int64_t(i - 1) * 12'000);
        EXPECT_EQ(sent[i]["of"], 30'000);
        EXPECT_EQ(sent[i]["k"], 11);
        auto d = sent[i]["d"].get<std::string>();
        EXPECT_EQ(d.find('\n'), std::string::npos);
        EXPECT_EQ(d.size() % 4, 0u) << "padded";
        auto bytes = crypto::base64Decode(d);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->size(), i == 3 ? 6'000u : 12'000u);
        joined.insert(joined.end(), bytes->begin(), bytes->end());
    }
    EXPECT_EQ(joined, client->whole->bytes);
    EXPECT_EQ(client->rebuilds, 1);
    v->tileStoreClientReady(client);
    EXPECT_TRUE(store().empty()) << "once per channel";
}

TEST_F(Summary, NoTilesAndNoOfferSendNothingAndTheClientBeforeTheChannelWaits) {
    client->own = 0;
    client->whole = summaryOf(100);
    v->tileStoreClientReady(client);
    EXPECT_TRUE(store().empty());
    v->session.remotePermissions["tileStore"] = true;
    v->summaryChannelArrived();
    EXPECT_EQ(store().size(), 2u) << "a host that offers the store gets it";

    ViewerParts other;
    other.realPicture = true;
    auto& w = other.make();
    w.channels.input.reset();
    client->own = 3;
    w.tileStoreClientReady(client);
    EXPECT_FALSE(w.tiles.summarySent);
    w.channels.input = other.input;
    w.summaryChannelArrived();
    EXPECT_EQ(sentOfType(*other.input, "codec-store").size(), 2u);
}

TEST_F(Summary, TheWholeSummaryWaitsForTheCodecAndIsPacedByTheBufferedAmount) {
    client->newest = summaryOf(0);  // empty: no chunk, the whole one still held
    client->whole = summaryOf(60'000);
    v->session.remotePermissions["screenCodec"] = true;  // no ledger announced
    v->tileStoreClientReady(client);
    auto first = store();
    ASSERT_EQ(first.size(), 1u) << "the identity only";
    ASSERT_TRUE(v->tiles.rest);

    p.input->buffered = 48'000;
    v->setScreenCodec(true);
    EXPECT_TRUE(store().empty()) << "above 47,999 bytes waiting: nothing";
    step(std::chrono::milliseconds(20));
    EXPECT_TRUE(store().empty());
    p.input->buffered = 47'999;
    clock.advance(std::chrono::milliseconds(4));
    clock.runUntilIdle();
    // The amount is read before each chunk; at the cap sending goes on.
    auto paced = store();
    EXPECT_EQ(paced.size(), 5u);
    EXPECT_FALSE(v->tiles.rest);
    EXPECT_EQ(paced.front()["at"], 0);
    EXPECT_EQ(paced.back()["at"], 48'000);
}

TEST_F(Summary, ALedgerThatKnowsTheTilesStopsTheWholeSummaryAndSilenceReleasesItAfterOnePointFiveSeconds) {
    client->newest = summaryOf(500);
    client->whole = summaryOf(20'000);
    v->session.remotePermissions = {{"screenCodec", true}, {"tileLedger", true}};
    v->tileStoreClientReady(client);
    EXPECT_EQ(store().size(), 2u);
    v->setScreenCodec(true);
    EXPECT_TRUE(store().empty()) << "held for the ledger's answer";
    step(std::chrono::milliseconds(1000));
    v->storeLedgerAnswered(Json{{"t", "store-ledger"}, {"known", true}, {"n", 40}});
    EXPECT_TRUE(logs.contains("the remote computer knows the tiles kept here (40): no summary sent"));
    step(std::chrono::milliseconds(1000));
    EXPECT_TRUE(store().empty());

    // A new channel starts over; this time the host does not answer.
    v->summaryChannelArrived();
    EXPECT_EQ(store().size(), 2u);
    v->setScreenCodec(false);
    v->setScreenCodec(true);
    step(std::chrono::milliseconds(1500));
    EXPECT_TRUE(store().empty());
    step(std::chrono::milliseconds(100));
    EXPECT_EQ(store().size(), 2u) << "the whole summary once the hold is over";

    // A wrong-typed count refuses the answer; "known" that is not true sends the rest.
    v->summaryChannelArrived();
    store();
    v->storeLedgerAnswered(Json{{"known", true}, {"n", "many"}});
    EXPECT_FALSE(v->tiles.ledgerAnswer.has_value());
}

TEST_F(Summary, TheHostsMessagesDriveTheSummaryThroughTheDispatch) {
    // Without tiles of its own the viewer waits for the host to say it keeps a store.
    client->own = 0;
    client->newest = summaryOf(500);
    client->whole = summaryOf(20'000);
    v->tileStoreClientReady(client);
    EXPECT_TRUE(store().empty());
    v->handleChannelMessage(Json{{"t", "permissions"}, {"tileStore", true}, {"screenCodec", true}, {"tileLedger", true}});
    EXPECT_EQ(store().size(), 2u) << "the id and the newest tiles";
    v->setScreenCodec(true);
    EXPECT_TRUE(store().empty()) << "the rest waits for the ledger";
    v->handleChannelMessage(Json{{"t", "store-ledger"}, {"known", false}});
    EXPECT_EQ(store().size(), 2u) << "the host does not know the tiles: the rest goes";

    // A ledger that knows them drops the rest; a later "permissions" sends nothing twice.
    v->summaryChannelArrived();
    store();
    v->setScreenCodec(false);
    v->setScreenCodec(true);
    v->handleChannelMessage(Json{{"t", "store-ledger"}, {"known", true}, {"n", 12}});
    EXPECT_TRUE(logs.contains("the remote computer knows the tiles kept here (12): no summary sent"));
    v->handleChannelMessage(Json{{"t", "permissions"}, {"tileStore", true}, {"screenCodec", true}, {"tileLedger", true}});
    step(std::chrono::milliseconds(2000));
    EXPECT_TRUE(store().empty());
}

TEST_F(CodecSwitch, EditingRunsTheSyncClockAndTheHostsAnswerCountsOnlyWhileItRuns) {
    std::vector<bool> handed;
    v->remoteSound.onSyncClock = [&](const std::shared_ptr<SyncClock>& c) { handed.push_back(c != nullptr); };
    v->choosePicture("editing", false);
    ASSERT_NE(v->remoteSound.syncClock, nullptr);
    auto audio = sentOfType(*p.input, "audio");
    ASSERT_FALSE(audio.empty());
    EXPECT_EQ(audio.back()["sync"], true);
    v->handleChannelMessage(Json{{"t", "sync"}, {"on", true}});
    EXPECT_TRUE(v->remoteSound.syncAnswered);
    EXPECT_TRUE(logs.contains("the remote computer sends the times for video editing"));
    v->handleChannelMessage(Json{{"t", "sync"}, {"on", "yes"}});
    EXPECT_FALSE(v->remoteSound.syncAnswered) << "only a true flag counts";

    v->handleChannelMessage(Json{{"t", "sync"}, {"on", true}});
    v->choosePicture("video", false);
    EXPECT_EQ(v->remoteSound.syncClock, nullptr);
    EXPECT_FALSE(v->remoteSound.syncAnswered);
    EXPECT_EQ(sentOfType(*p.input, "audio").back()["sync"], false);
    v->handleChannelMessage(Json{{"t", "sync"}, {"on", true}});
    EXPECT_FALSE(v->remoteSound.syncAnswered) << "no clock runs here";
    EXPECT_EQ(handed, (std::vector<bool>{true, false}));
}

TEST_F(Summary, AChannelLostMidwayStopsTheChunksAndTheNextStartsFromTheBeginning) {
    client->newest = summaryOf(10);
    client->whole = summaryOf(100'000);
    v->session.remotePermissions["screenCodec"] = true;
    v->tileStoreClientReady(client);
    p.input->buffered = 100'000;
    v->setScreenCodec(true);
    store();
    p.input->open = false;
    p.input->buffered = 0;
    step(std::chrono::milliseconds(50));
    EXPECT_TRUE(store().empty());
    p.input->open = true;
    v->summaryChannelArrived();
    v->setScreenCodec(false);
    v->setScreenCodec(true);
    auto again = store();
    ASSERT_EQ(again.size(), 2u + 9u);
    EXPECT_EQ(again[2]["at"], 0);
    EXPECT_EQ(again.back()["at"], 96'000);
}

// ---- Choosing the picture ----

TEST_F(CodecSwitch, ThePictureMenuChoosesKindsAndRemembersThem) {
    struct Case {
        const char* name;
        const char* kind;
        bool codec, pieces;
    };
    for (const auto& c : std::vector<Case>{{"video", "video", false, false},
                                           {"text", "zovuzIrev", true, true},
                                           {"nonsense", "auto", true, false},
                                           {"editing", "editing", false, false},
                                           {"zovuzIrev", "zovuzIrev", true, false}}) {
        v->choosePicture(c.name, true);
        clock.runUntilIdle();
        EXPECT_EQ(v->connect.picture, c.kind) << c.name;
        EXPECT_EQ(v->picture.codecPieces, c.pieces) << c.name;
        EXPECT_EQ(memory->kind, c.kind);
        EXPECT_EQ(p.defaults.boolean("textCodecChosen"), c.pieces);
        if (std::string(c.kind) != "auto") {
            EXPECT_EQ(v->picture.screenCodec, c.codec) << c.name;
        }
    }
    auto activity = sentOfType(*p.input, "activity");
    ASSERT_FALSE(activity.empty());
    EXPECT_EQ(activity.back(), (Json{{"t", "activity"}, {"on", true}}));
    v->choosePicture("video", false);
    EXPECT_EQ(sentOfType(*p.input, "activity").back(), (Json{{"t", "activity"}, {"on", false}}));
    EXPECT_EQ(memory->kind, "zovuzIrev") << "not remembered";
}

// The host's first permissions settle the session's picture: the kind remembered for the computer, and
// for Automatic over a slow link the codec at once; the connect request names the kind beforehand.
TEST(ViewerPicture, TheFirstPermissionsApplyTheRememberedKind) {
    struct Case {
        const char* name;
        std::optional<std::string> remembered;
        bool slowLastTime;
        const char* permissions;
        const char* requested;   // the connect request's "picture"
        const char* kind;        // the session's kind afterwards
        bool codec, automatic;   // the codec on; the automatic choice asks the host for activity reports
        const char* line;        // the line that says why the codec starts, or empty
    };
    dispatch::ManualClock clock;
    const std::string slowUpload = "Kestrelon viewer: Automatic starts with Zovuz Irev (the remote computer's upload is slow)";
    const std::string slowBefore = "Kestrelon viewer: Automatic starts with Zovuz Irev (the link was slow last time)";
    for (const auto& c : std::vector<Case>{
             {"automatic", std::nullopt, false, R"({"screenCodec":true})", "auto", "auto", false, true, ""},
             {"automatic, slow upload", "auto", false, R"({"screenCodec":true,"uplinkSlow":true})", "auto", "auto", true, true,
              "upload"},
             {"automatic, slow last time", "auto", true, R"({"screenCodec":true})", "zovuzIrev", "auto", true, true, "before"},
             {"video stays video", "video", true, R"({"screenCodec":true,"uplinkSlow":true})", "video", "video", false, false, ""},
             {"zovuzIrev", "zovuzIrev", false, R"({"screenCodec":true})", "zovuzIrev", "zovuzIrev", true, true, ""},
             {"editing", "editing", false, R"({"screenCodec":true})", "editing", "editing", false, false, ""},
             {"no codec there", "auto", false, R"({"uplinkSlow":true})", "auto", "auto", false, false, ""},
             {"an unknown kind", "sharp", false, R"({"screenCodec":true})", "auto", "auto", false, true, ""},
         }) {
        ViewerParts p;
        testing::LogCapture logs;
        auto memory = std::make_shared<Memory>();
        memory->kind = c.remembered;
        memory->slow = c.slowLastTime;
        auto& v = p.make();
        v.services.memory = memory;
        EXPECT_EQ(v.requestedPicture(), c.requested) << c.name;
        p.connected();
        v.takePermissions(Json::parse(c.permissions));
        EXPECT_EQ(v.connect.picture, c.kind) << c.name;
        EXPECT_EQ(v.picture.screenCodec, c.codec) << c.name;
        auto codec = sentOfType(*p.input, "codec");
        EXPECT_EQ(codec.size(), c.codec ? 1u : 0u) << c.name;
        if (c.codec && !codec.empty()) {
            EXPECT_EQ(codec[0]["on"], true) << c.name;
        }
        EXPECT_EQ(v.picture.automaticTimer.isRunning(), c.automatic) << c.name;
        const std::string line = c.line;
        EXPECT_EQ(logs.contains(slowUpload), line == "upload") << c.name;
        EXPECT_EQ(logs.contains(slowBefore), line == "before") << c.name;
        // A slow upload is remembered for the next session; a memory of last time is kept as it is.
        EXPECT_EQ(memory->slowSets, line == "upload" ? 1 : 0) << c.name;
        if (line == "upload") {
            EXPECT_TRUE(memory->slow);
        }
        // Later permissions refresh the flags only.
        v.takePermissions(Json::parse(R"({"screenCodec":true,"uplinkSlow":true})"));
        EXPECT_EQ(v.picture.screenCodec, c.codec) << c.name;
        p.viewer.reset();
        clock.runUntilIdle();
    }
}

TEST_F(CodecSwitch, AMonitorWindowWithoutMonitorVideoStartsWithTheCodec) {
    ViewerParts parent;
    auto& main = parent.make();
    v->connect.monitorOf = parent.viewer;
    v->session.remotePermissions = {{"screenCodec", true}};
    EXPECT_TRUE(v->monitorNeedsZovuzIrev());
    EXPECT_TRUE(v->startsWithZovuzIrev());
    main.session.remotePermissions = {{"monitorVideo", true}};
    EXPECT_TRUE(v->monitorNeedsZovuzIrev()) << "this session's own permissions count first";
    v->session.remotePermissions.clear();
    EXPECT_FALSE(v->monitorNeedsZovuzIrev());

    v->connect.monitorOf.reset();
    memory->kind = "auto";
    memory->slow = true;
    EXPECT_TRUE(v->startsWithZovuzIrev());
    memory->kind = "video";
    EXPECT_FALSE(v->startsWithZovuzIrev());
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

// The whole summary on a real "input" channel, paced by the channel's own buffered amount: every chunk
// arrives once and in order.
struct SummaryOnAChannel : webrtc::test::LoopbackPair, ViewerParts {
    static void SetUpTestSuite() {
        test::viewerTestHome();
        useLoopbackFactoriesForTesting();
    }
};

TEST_F(SummaryOnAChannel, AMegabyteSummaryArrivesWholeAndInOrder) {
    auto& v = ViewerParts::make();
    auto made = a.pc->createDataChannel("input");
    ASSERT_TRUE(made);
    auto input = *made;
    connect();
    auto adopted = b.remoteChannel("input");
    ASSERT_TRUE(adopted);
    v.adoptChannel(adopted);
    ASSERT_TRUE(kn::testing::runUntil([&] { return input->state() == webrtc::DataChannelState::open && v.channels.input->isOpen(); }, 10s));
    webrtc::test::Inbox host(*input);

    auto client = std::make_shared<FakeTileClient>();
    client->newest = summaryOf(2'000);
    client->whole = summaryOf(1'000'000);
    v.session.remotePermissions = {{"screenCodec", true}};
    v.tileStoreClientReady(client);
    // Whether the channel's own buffer fills depends on how fast loopback drains it; either way the
    // sending reads the real buffered amount before every chunk.
    v.setScreenCodec(true);

    std::vector<std::uint8_t> whole;
    std::size_t seen = 0;
    bool identity = false;
    auto take = [&] {
        for (; seen < host.messages.size(); ++seen) {
            const auto& b = host.messages[seen];
            auto m = connect::decodeChannelMessage({compress::Bytes(b.data.begin(), b.data.end()), b.binary});
            ASSERT_TRUE(m);
            if (m->value("t", "") != "codec-store") continue;
            if (m->contains("id")) {
                identity = true;
                continue;
            }
            if ((*m)["of"] != 1'000'000) continue;
            ASSERT_EQ((*m)["at"], std::int64_t(whole.size()));
            auto bytes = crypto::base64Decode((*m)["d"].get<std::string>());
            ASSERT_TRUE(bytes);
            whole.insert(whole.end(), bytes->begin(), bytes->end());
        }
    };
    ASSERT_TRUE(kn::testing::runUntil(
        [&] {
            take();
            return whole.size() == 1'000'000 || ::testing::Test::HasFatalFailure();
        },
        20s));
    EXPECT_TRUE(identity);
    EXPECT_EQ(whole, client->whole->bytes);
    EXPECT_FALSE(v.tiles.rest.has_value());
}

}  // namespace
}  // namespace kn
