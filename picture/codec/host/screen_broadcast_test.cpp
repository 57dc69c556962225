// The shared picture on a recording codec and the manual clock: merged feedback, parking and return,
// the shared load sample, option merging and the members' lives.
#include "picture/codec/host/screen_broadcast.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/log_capture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

struct FakeCodec final : ScreenCodec::PictureCodec {
    std::vector<std::string> calls;
    std::vector<CodecBytes> data;
    std::vector<double> probes;
    int lagSamples = 0, stops = 0;
    ScreenCodec::ViewSizeArg viewSize;
    void note(std::string s) { calls.push_back(std::move(s)); }
    static std::string b(bool v) { return v ? "true" : "false"; }
    void showDisplay(std::uint32_t d, ScreenCodec::ViewSizeArg s, double scale) override {
        viewSize = s;
        note(fmt(d, scale));
    }
    static std::string fmt(std::uint32_t d, double scale) { return "show " + std::to_string(d) + " " + std::to_string(int(scale)); }
    void stopPicture() override { ++stops; }
    void refreshExclusions(std::function<void()> c) override { c(); }
    void setViewSize(ScreenCodec::ViewSizeArg s) override { viewSize = s, note("viewSize"); }
    std::pair<std::int64_t, double> takeLag() override { return {++lagSamples, 0.5}; }
    void probeAcked(double t) override { probes.push_back(t); }
    void receiveViewerData(CodecView m) override { data.emplace_back(m.begin(), m.end()); }
    void noteRoundTrip(double s) override { note("rtt " + std::to_string(int(s * 1000))); }
    void setLinkBits(double) override { note("bandwidth"); }
    void setRateCap(double) override { note("rateCap"); }
    void setSlow(bool v) override { note("slow " + b(v)); }
    void setHidden(bool v) override { note("hidden " + b(v)); }
    void setPaused(bool v) override { note("paused " + b(v)); }
    void setColorMode(const std::string& m) override { note("colors " + m); }
    void setOwnColors(bool v) override { note("ownColors " + b(v)); }
    void setLAN(bool v) override { note("lan " + b(v)); }
    void setRelayed(bool v) override { note("relayed " + b(v)); }
    void setLanes(bool v) override { note("lanes " + b(v)); }
    void setOwnConnection(bool v) override { note("own " + b(v)); }
    void setRoundTripSource(std::function<std::optional<std::pair<double, double>>()>) override {}
    void setQuarters(bool v) override { note("quarters " + b(v)); }
    void setScrollBack(bool) override {}
    void setLowTiles(bool v) override { note("lowTiles " + b(v)); }
    void setBlocks(bool v) override { note("blocks " + b(v)); }
    void setZstd(bool v) override { note("zstd " + b(v)); }
    void setColumns(bool v) override { note("columns " + b(v)); }
    void setTopFPS(std::int64_t f) override { note("topFPS " + std::to_string(f)); }
    void setStream(bool) override {}
    void setLaneThreads(bool) override {}
    void setTrains(bool) override {}
    void setIntraCodecs(const std::vector<std::string>& l) override {
        std::string s = "intra";
        for (auto& x : l) s += " " + x;
        note(s);
    }
    void setStore(bool v, const std::optional<ScreenCodec::TileSummaryBytes>&) override { note("store " + b(v)); }
    void addStoredTiles(const ScreenCodec::StoredTileMap&) override {}
    void storedTiles(std::function<void(ScreenCodec::StoredTileMap, std::unordered_set<std::uint64_t>)>) override {}
    std::string captureInfo() const override { return "Zovuz Irev: sRGB"; }
    void sampleColors(std::vector<std::pair<double, double>>, int,
                      std::function<void(std::optional<ScreenCodec::ColorSampleList>, std::optional<std::string>)>) override {}
    void displayWokeUp() override {}
    void diagnostics(std::function<void(std::string)>) override {}
    int count(const std::string& call) const { return int(std::ranges::count(calls, call)); }
};

struct Watcher {
    std::vector<CodecBytes> parts;
    std::int64_t waiting = 0;
    std::vector<double> probes;
    std::shared_ptr<ScreenBroadcast::Member> member;
    void ack(std::uint8_t kind, std::uint8_t gen, std::uint32_t frame) {
        CodecBytes m{kind, gen, std::uint8_t(frame), std::uint8_t(frame >> 8), std::uint8_t(frame >> 16), std::uint8_t(frame >> 24)};
        member->receiveViewerData(m);
    }
};

struct BroadcastTest : ::testing::Test {
    dispatch::ManualClock clock;
    testing::LogCapture logs;
    std::shared_ptr<FakeCodec> codec;
    int codecsMade = 0, startOvers = 0;
    ScreenBroadcast::Hooks codecHooks;
    std::shared_ptr<ScreenBroadcast> broadcast = ScreenBroadcast::make([this](ScreenBroadcast::Hooks h) {
        ++codecsMade;
        codec = std::make_shared<FakeCodec>();
        codecHooks = std::move(h);
        return ScreenBroadcast::Codec{codec, [this] { ++startOvers; }};
    });
    std::vector<std::unique_ptr<Watcher>> watchers;

    Watcher& join() {
        auto w = std::make_unique<Watcher>();
        auto* p = w.get();
        w->member = broadcast->join({[p](CodecBytes b) { p->parts.push_back(std::move(b)); }, [p] { return p->waiting; },
                                     [p](double v) { p->probes.push_back(v); }});
        watchers.push_back(std::move(w));
        return *p;
    }
    void step(std::chrono::milliseconds d) {
        clock.advance(d);
        clock.runUntilIdle();
    }
};

TEST_F(BroadcastTest, FeedbackMergesToTheSlowestActiveWatcherOncePerFrame) {
    auto& a = join();
    auto& b = join();
    EXPECT_EQ(startOvers, 1);  // the second watcher makes the picture start over
    a.ack(2, 7, 40);
    EXPECT_TRUE(codec->data.empty());  // b has said nothing yet
    b.ack(2, 7, 37);
    ASSERT_EQ(codec->data.size(), 1u);
    EXPECT_EQ(codec->data.back(), (CodecBytes{2, 7, 37, 0, 0, 0}));
    b.ack(2, 7, 38);
    EXPECT_EQ(codec->data.back(), (CodecBytes{2, 7, 38, 0, 0, 0}));
    b.ack(2, 7, 38);
    b.ack(2, 7, 3);  // going back yields nothing
    EXPECT_EQ(codec->data.size(), 2u);
    // Generation 1 after 255 is newer, 254 is not; a watcher on the old generation holds the kind back.
    a.ack(2, 100, 1);
    a.ack(2, 200, 1);
    a.ack(2, 255, 5);
    b.ack(2, 255, 5);
    EXPECT_EQ(codec->data.back(), (CodecBytes{2, 255, 5, 0, 0, 0}));
    a.ack(2, 1, 9);
    EXPECT_EQ(broadcast->generation(), std::optional<std::uint8_t>(1));
    b.ack(2, 254, 99);
    EXPECT_EQ(broadcast->generation(), std::optional<std::uint8_t>(1));
    EXPECT_EQ(codec->data.size(), 3u);
    // Short and empty reports are dropped; other kinds go on unchanged, once.
    a.member->receiveViewerData(CodecBytes{2, 1, 0});
    a.member->receiveViewerData(CodecBytes{});
    EXPECT_EQ(codec->data.size(), 3u);
    a.member->receiveViewerData(CodecBytes{10, 1, 2});
    EXPECT_EQ(codec->data.back(), (CodecBytes{10, 1, 2}));
    // Parts reach every watcher; the first active one is asked for probes and only its answer counts.
    codecHooks.send(CodecBytes{1, 2, 3});
    EXPECT_EQ(a.parts.size(), 1u);
    EXPECT_EQ(b.parts.size(), 1u);
    codecHooks.probe(4.5);
    EXPECT_EQ(a.probes, std::vector<double>{4.5});
    b.member->probeAcked(4.5);
    EXPECT_TRUE(codec->probes.empty());
    a.member->probeAcked(4.5);
    EXPECT_EQ(codec->probes, std::vector<double>{4.5});
}

TEST_F(BroadcastTest, AWatcherFallingBehindIsLeftOutAndReturnsWithBackOff) {
    auto& a = join();
    auto& b = join();
    a.ack(2, 3, 10);
    b.ack(2, 3, 2);
    // Within 15 s of the new generation nobody is left out, however far behind.
    for (int i = 0; i < 5; ++i) {
        step(1000ms);
        a.ack(2, 3, 11 + std::uint32_t(i));
    }
    step(10'000ms);
    EXPECT_FALSE(b.member->parked());
    step(1000ms);  // 16 s after the generation began, 16 s without progress
    EXPECT_TRUE(b.member->parked());
    EXPECT_TRUE(logs.contains("a watcher fell behind (13 frames, 0 KB waiting), left out"));
    // While left out: no parts, no probes, no weight on the merged feedback or the waiting bytes.
    b.waiting = 20'000;
    codecHooks.send(CodecBytes{9});
    EXPECT_TRUE(b.parts.empty());
    EXPECT_EQ(codecHooks.buffered(), 0);
    a.ack(2, 3, 20);
    EXPECT_EQ(codec->data.back(), (CodecBytes{2, 3, 20, 0, 0, 0}));
    // 20,000 bytes waiting keep it out; 15,999 after the 5-second back-off let it in and start over.
    step(30'000ms);
    EXPECT_TRUE(b.member->parked());
    const int overs = startOvers;
    b.waiting = 15'999;
    step(1000ms);
    EXPECT_FALSE(b.member->parked());
    EXPECT_EQ(startOvers, overs + 1);
    EXPECT_TRUE(logs.contains("the watcher caught up, all start over"));

    // Later parkings wait 10, 20, 40, 80, then 120 s (compared strictly).
    const int backOffs[] = {10, 20, 40, 80, 120, 120};
    std::uint8_t gen = 4;
    for (int waitFor : backOffs) {
        b.waiting = 0;
        a.ack(2, gen++, 50);  // a new generation: 15 s of grace again
        step(15'000ms);
        ASSERT_FALSE(b.member->parked()) << waitFor;
        step(1000ms);
        ASSERT_TRUE(b.member->parked()) << waitFor;
        step(std::chrono::milliseconds(waitFor * 1000));
        EXPECT_TRUE(b.member->parked()) << waitFor;
        step(1000ms);
        EXPECT_FALSE(b.member->parked()) << waitFor;
    }
}

TEST_F(BroadcastTest, OptionsMergeAndReachTheCodecOnlyWhenTheyChange) {
    auto& a = join();
    auto& b = join();
    a.member->setLAN(true);
    step(0ms);
    EXPECT_EQ(codec->count("lan false"), 1);  // the first merge hands every key once
    EXPECT_EQ(codec->count("store false"), 1);
    EXPECT_EQ(codec->count("hidden false"), 1);
    b.member->setLAN(true);
    b.member->setLAN(true);
    step(0ms);
    EXPECT_EQ(codec->count("lan true"), 1);

    a.member->setColorMode("gray");
    step(0ms);
    EXPECT_EQ(codec->count("colors gray"), 0);
    b.member->setColorMode("gray");
    step(0ms);
    EXPECT_EQ(codec->count("colors gray"), 1);

    a.member->setIntraCodecs({"hevc", "h264", "lzma"});
    b.member->setIntraCodecs({"lzma", "h264"});
    step(0ms);
    EXPECT_EQ(codec->count("intra h264 lzma"), 1);

    a.member->setTopFPS(30);
    step(0ms);
    a.member->setTopFPS(30);
    step(0ms);
    EXPECT_EQ(codec->count("topFPS 30"), 1);

    b.member->noteRoundTrip(0.05);
    step(0ms);
    a.member->noteRoundTrip(0.12);
    step(0ms);
    EXPECT_EQ(codec->count("rtt 50"), 1);
    EXPECT_EQ(codec->count("rtt 120"), 1);
    EXPECT_EQ(codec->count("bandwidth"), 0);  // nobody gave a rate: the codec hears nothing

    b.member->setSlow(true);
    step(0ms);
    EXPECT_EQ(codec->count("slow true"), 1);

    // One technician hiding the window does not freeze the picture for the other; both hiding it does.
    a.member->setHidden(true);
    step(0ms);
    EXPECT_EQ(codec->count("hidden true"), 0);
    b.member->setHidden(true);
    step(0ms);
    EXPECT_EQ(codec->count("hidden true"), 1);
    a.member->setHidden(false);
    step(0ms);
    EXPECT_EQ(codec->count("hidden false"), 2);

    // The view size: none while a member with a display has none, else the largest.
    a.member->showDisplay(3, std::pair{800.0, 600.0}, 1);
    b.member->showDisplay(4, std::nullopt, 2);
    step(0ms);
    EXPECT_EQ(codec->calls.back(), "show 4 2");
    EXPECT_FALSE(codec->viewSize);
    a.member->setViewSize(std::pair{1000.0, 700.0});
    step(0ms);
    EXPECT_FALSE(codec->viewSize);
    b.member->setViewSize(std::pair{400.0, 300.0});
    step(0ms);
    EXPECT_EQ(codec->viewSize, (ScreenCodec::ViewSizeArg{{1000.0, 700.0}}));
}

TEST_F(BroadcastTest, SharedLoadSampleStoredTilesAndLeaving) {
    auto& a = join();
    auto& b = join();
    auto& c = join();
    EXPECT_EQ(a.member->takeLag().first, 1);
    EXPECT_EQ(b.member->takeLag().first, 1);
    step(700ms);
    EXPECT_EQ(c.member->takeLag().first, 1);
    step(200ms);
    EXPECT_EQ(c.member->takeLag().first, 2);
    EXPECT_EQ(codec->lagSamples, 2);

    bool answered = false;
    a.member->storedTiles([&](ScreenCodec::StoredTileMap tiles, std::unordered_set<std::uint64_t> used) {
        answered = tiles.empty() && used.empty();
    });
    step(0ms);
    EXPECT_TRUE(answered);
    std::string diag = "x";
    a.member->diagnostics([&](std::string l) { diag = std::move(l); });
    EXPECT_EQ(diag, "");
    EXPECT_EQ(a.member->captureInfo(), "Zovuz Irev: sRGB");

    codecHooks.probe(1);  // a is the prober
    a.member->stopPicture();
    a.member->stopPicture();
    b.member->stopPicture();
    step(0ms);
    EXPECT_EQ(broadcast->memberCount(), 1u);
    EXPECT_EQ(codec->stops, 0);
    a.member->probeAcked(1);
    EXPECT_TRUE(codec->probes.empty());
    auto last = codec;
    c.member->stopPicture();
    step(0ms);
    EXPECT_EQ(last->stops, 1);
    EXPECT_FALSE(broadcast->hasCodec());
    EXPECT_FALSE(broadcast->watching());
    EXPECT_EQ(c.member->captureInfo(), "");
    join();
    EXPECT_EQ(codecsMade, 2);  // a later join builds a fresh codec
    EXPECT_TRUE(broadcast->watching());
    EXPECT_TRUE(logs.contains("shared picture, 1 watching"));
}

}  // namespace
}  // namespace kn
