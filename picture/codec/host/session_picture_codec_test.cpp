// The session's calls reach the picture codec operations in the session's order, a stop hands the
// stored tiles back before the picture stops, and the polled diagnostics line is the previous period's.
#include "picture/codec/host/session_picture_codec.h"

#include <gtest/gtest.h>

#include "picture/codec/host/screen_codec_host.h"
#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

struct Recorder final : ScreenCodec::PictureCodec {
    std::vector<std::string> calls;
    ScreenCodec::ViewSizeArg shownSize;
    ScreenCodec::StoredTileMap added;
    int diagnosticsAsked = 0;
    void note(std::string s) { calls.push_back(std::move(s)); }
    void showDisplay(std::uint32_t id, ScreenCodec::ViewSizeArg size, double scale) override {
        shownSize = size;
        note("showDisplay " + std::to_string(id) + " " + std::to_string(int(scale)));
    }
    void stopPicture() override { note("stopPicture"); }
    void refreshExclusions(std::function<void()>) override {}
    void setViewSize(ScreenCodec::ViewSizeArg) override {}
    std::pair<std::int64_t, double> takeLag() override { return {0, 0}; }
    void probeAcked(double) override {}
    void receiveViewerData(CodecView m) override { note("data " + std::to_string(m.size())); }
    void noteRoundTrip(double) override { note("noteRoundTrip"); }
    void setLinkBits(double) override { note("setLinkBits"); }
    void setRateCap(double) override {}
    void setSlow(bool) override { note("setSlow"); }
    void setHidden(bool) override { note("setHidden"); }
    void setPaused(bool) override { note("setPaused"); }
    void setColorMode(const std::string& m) override { note("setColorMode " + m); }
    void setOwnColors(bool) override { note("setOwnColors"); }
    void setLAN(bool) override {}
    void setRelayed(bool) override {}
    void setLanes(bool) override {}
    void setOwnConnection(bool) override {}
    void setRoundTripSource(std::function<std::optional<std::pair<double, double>>()>) override {}
    void setQuarters(bool) override { note("setQuarters"); }
    void setScrollBack(bool) override { note("setScrollBack"); }
    void setLowTiles(bool) override { note("setLowTiles"); }
    void setBlocks(bool) override { note("setBlocks"); }
    void setZstd(bool) override { note("setZstd"); }
    void setColumns(bool) override { note("setColumns"); }
    void setTopFPS(std::int64_t) override { note("setTopFPS"); }
    void setStream(bool) override { note("setStream"); }
    void setLaneThreads(bool) override { note("setLaneThreads"); }
    void setTrains(bool) override { note("setTrains"); }
    void setIntraCodecs(const std::vector<std::string>&) override { note("setIntraCodecs"); }
    void setStore(bool, const std::optional<ScreenCodec::TileSummaryBytes>&) override {}
    void addStoredTiles(const ScreenCodec::StoredTileMap& t) override { added = t; }
    void storedTiles(std::function<void(ScreenCodec::StoredTileMap, std::unordered_set<std::uint64_t>)> done) override {
        note("storedTiles");
        done({{7, 3}}, {7, 9});
    }
    std::string captureInfo() const override { return {}; }
    void sampleColors(std::vector<std::pair<double, double>>, int,
                      std::function<void(std::optional<ScreenCodec::ColorSampleList>, std::optional<std::string>)>) override {}
    void displayWokeUp() override {}
    void diagnostics(std::function<void(std::string)> done) override {
        done(diagnosticsAsked++ == 0 ? "" : "line " + std::to_string(diagnosticsAsked));
    }
};

TEST(SessionPictureCodec, SessionCallsBecomePictureCodecOperations) {
    auto recorder = std::make_shared<Recorder>();
    SessionPictureCodec codec(recorder);
    CodecOptions options;
    options.colorMode = "16";
    codec.setOptions(options);
    EXPECT_EQ(recorder->calls,
              (std::vector<std::string>{"setColorMode 16", "setOwnColors", "setQuarters", "setScrollBack", "setBlocks",
                                        "setTrains", "setZstd", "setColumns", "setStream", "setLaneThreads", "setIntraCodecs"}));
    recorder->calls.clear();

    codec.setKeptTiles({{1, 2}, {5, 4000}});
    EXPECT_EQ(recorder->added, (ScreenCodec::StoredTileMap{{1, 2}, {5, 255}}));
    codec.start(0, std::pair<std::int64_t, std::int64_t>{800, 600}, false, 2);
    EXPECT_FALSE(recorder->shownSize);  // a size the viewer never reported is no size
    codec.start(0, std::pair<std::int64_t, std::int64_t>{800, 600}, true, 2);
    EXPECT_EQ(recorder->shownSize, (ScreenCodec::ViewSizeArg{{800.0, 600.0}}));
    codec.receive(std::string("\x02\x00\x01", 3));

    EXPECT_EQ(codec.diagnosticsLine(), "");
    EXPECT_EQ(codec.diagnosticsLine(), "");  // the first period's line is empty
    EXPECT_EQ(codec.diagnosticsLine(), "line 2");

    KeptTiles handed;
    std::set<std::uint64_t> used;
    recorder->calls.clear();
    codec.stop([&](KeptTiles t, std::set<std::uint64_t> u) {
        handed = std::move(t);
        used = std::move(u);
    });
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"storedTiles", "stopPicture"}));
    EXPECT_EQ(handed, (KeptTiles{{7, 3}}));
    EXPECT_EQ(used, (std::set<std::uint64_t>{7, 9}));
}

TEST(SessionPictureCodec, PiecesGetAPictureOfTheirOwnAndThePrivatePictureIsAHost) {
    dispatch::ManualClock clock;
    for (bool shared : {false, true}) {
        auto pieces = std::dynamic_pointer_cast<SessionPictureCodec>(makeSessionPictureCodec(shared, 2, {}, ScreenCodec::IntraKind::h264));
        ASSERT_TRUE(pieces);
        auto host = std::dynamic_pointer_cast<ScreenCodecHost>(pieces->codec());
        ASSERT_TRUE(host) << "pieces never join the shared picture";
        ASSERT_TRUE(host->pieces());
        // The moving area is coded by the computer's video coder of the kind the viewer takes.
        ASSERT_TRUE(host->pieces()->makeVideoCoder);
        EXPECT_EQ(host->pieces()->videoKind, ScreenCodec::IntraKind::h264);
        EXPECT_TRUE(host->pieces()->makeVideoCoder(ScreenCodec::IntraKind::h264));
    }
    auto made = std::dynamic_pointer_cast<SessionPictureCodec>(makeSessionPictureCodec(false, 0, {}));
    ASSERT_TRUE(made);
    auto host = std::dynamic_pointer_cast<ScreenCodecHost>(made->codec());
    ASSERT_TRUE(host);
    EXPECT_FALSE(host->pieces());
    made.reset();
    clock.runUntilIdle();
}

TEST(SessionPictureCodec, TheMovingAreasKindFollowsTheViewersFormatsAndTheHEVCEncoder) {
    using K = ScreenCodec::IntraKind;
    struct Case {
        std::vector<std::string> formats;
        bool hevcEncoder;
        std::optional<K> kind;
    };
    for (const auto& c : std::vector<Case>{{{"hevc", "h264", "lzma"}, true, K::hevc},
                                           {{"hevc", "h264", "lzma"}, false, K::h264},
                                           {{"hevc", "lzma"}, false, std::nullopt},
                                           {{"lzma"}, true, std::nullopt},
                                           {{}, false, std::nullopt}})
        EXPECT_EQ(pieceVideoKind(c.formats, c.hevcEncoder), c.kind) << c.formats.size() << " " << c.hevcEncoder;
}

}  // namespace
}  // namespace kn
