// The capture started ahead on a fake screen and the manual clock: one capture for repeated asks, the
// newest held frame handed over whole, adoption within 6 s, the end after 6 s, and a mismatch.
#include "picture/codec/host/capture_ahead.h"

#include <gtest/gtest.h>

#include "picture/codec/host/screen_codec_host.h"
#include "picture/capture/screen_capturer.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<CapturedPicture> pictureOf(int w, int h) {
    auto p = std::make_shared<CapturedPicture>();
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4);
    p->image = capture::Image{w, h, w * 4, pixels->data(), pixels};
    return p;
}

TEST(CaptureAheadRelay, OnlyTheNewestHeldFrameIsHandedOverWholeThenEveryFrame) {
    CaptureAhead::Relay relay;
    int firsts = 0;
    relay.onFirst = [&](int w, int h) { firsts += (w == 8 && h == 4); };
    auto a = pictureOf(8, 4), b = pictureOf(8, 4), c = pictureOf(8, 4);
    relay.deliver(a, std::nullopt, std::nullopt);
    relay.deliver(b, std::vector<ScreenCodec::Rect>{{0, 0, 1, 1}}, WindowList{{7, {0, 0, 2, 2}}});
    EXPECT_EQ(firsts, 1);
    std::vector<std::pair<PictureRef, bool>> taken;
    std::optional<WindowList> windows;
    relay.noteStopped();
    auto handover = relay.adopt(
        [&](PictureRef p, std::optional<std::vector<ScreenCodec::Rect>> d, std::optional<WindowList> w) {
            taken.emplace_back(p, d.has_value());
            windows = w;
        },
        [] {});
    EXPECT_TRUE(handover.stoppedEarly);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].first, b);
    EXPECT_FALSE(taken[0].second);  // as a whole picture
    EXPECT_TRUE(windows && windows->contains(7));
    relay.deliver(c, std::vector<ScreenCodec::Rect>{}, std::nullopt);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].first, c);
}

// The coarse pass's coder as the capture ahead prepares it: counts its warm-ups.
class FakeIntra : public IntraBandCoder {
public:
    std::vector<std::pair<int, int>> warmed;
    ScreenCodec::IntraKind kind() const override { return ScreenCodec::IntraKind::h264; }
    std::vector<std::optional<CodedIntraPicture>> encodeBands(const std::uint8_t*, std::size_t, const std::vector<IntraBand>& bands) override {
        return std::vector<std::optional<CodedIntraPicture>>(bands.size());
    }
    int warmUp(int width, int height) override {
        warmed.emplace_back(width, height);
        return 2;
    }
};

struct AheadFixture : ::testing::Test {
    dispatch::ManualClock clock;
    testing::LogCapture logs;
    int starts = 0;
    std::shared_ptr<capture::SyntheticSource> source = std::make_shared<capture::SyntheticSource>(640, 400);
    ScreenCodecHost::Environment env;
    AheadFixture() {
        detailedLogging = true;
        env.makeCapture = [this] {
            return ScreenCodecCapture::make([this]() -> Result<ScreenCodecCapture::Content> {
                ++starts;
                display::Monitor m{5, "fake", display::Rect{0, 0, 640, 400}, 640, 400, true};
                display::Monitor other{6, "other", display::Rect{640, 0, 640, 400}, 640, 400, false};
                return ScreenCodecCapture::Content{source, {m, other}};
            });
        };
        env.geometry = [](std::uint32_t) { return DisplayGeometry{640, 400, 640}; };
    }
    ~AheadFixture() override {
        detailedLogging = false;
        if (auto a = std::exchange(CaptureAhead::slot(), nullptr)) a->end();
        clock.runUntilIdle();
    }
    std::shared_ptr<ScreenCodecHost> host() {
        return ScreenCodecHost::make({[](CodecBytes) {}, [] { return std::int64_t(0); }, [](double) {}}, env);
    }
    void step(std::chrono::milliseconds d) {
        clock.advance(d);
        clock.runUntilIdle();
    }
};

TEST_F(AheadFixture, RepeatedAsksKeepOneCaptureAndAHostWithin6SecondsAdoptsIt) {
    auto intra = std::make_shared<FakeIntra>();
    env.makeAheadEncoder = [intra] { return intra; };
    ScreenCodecHost::startAhead(5, std::nullopt, false, false, 1, env);
    ScreenCodecHost::startAhead(5, std::nullopt, false, false, 1, env);
    clock.runUntilIdle();
    EXPECT_EQ(starts, 1);
    auto ahead = CaptureAhead::slot();
    ASSERT_TRUE(ahead);
    step(5000ms);
    // The first frame made the coarse coder ready for its size, once.
    EXPECT_EQ(intra->warmed, (std::vector<std::pair<int, int>>{{640, 400}}));
    EXPECT_TRUE(logs.contains("coarse pass's encoder ready ahead: 2 sizes in"));
    auto h = host();
    h->showDisplay(5, std::nullopt, 1);
    clock.runUntilIdle();
    EXPECT_EQ(starts, 1);  // no capture of its own
    EXPECT_EQ(h->capture(), ahead->capture);
    EXPECT_FALSE(CaptureAhead::slot());
    EXPECT_TRUE(logs.contains("codec capture started ahead, 5000 ms ago: its first frame was there"));
    step(4000ms);  // the picture watch finds frames: no restart
    EXPECT_EQ(h->restarts(), 0);
    EXPECT_EQ(starts, 1);
    // The adopting host's encoder takes the prepared coder when the viewer's choice is of its kind.
    int made = 0;
    h->encoder()->hooks.makeIntraEncoder = [&](ScreenCodec::IntraKind, std::shared_ptr<IntraBandCoder>) {
        ++made;
        return std::shared_ptr<IntraBandCoder>();
    };
    h->setIntraCodecs({"h264"});
    clock.runUntilIdle();
    EXPECT_EQ(h->encoder()->state().intraEncoder, intra);
    EXPECT_EQ(made, 0);
    EXPECT_EQ(intra->warmed.size(), 1u);
    h->stopPicture();
    clock.runUntilIdle();
}

TEST_F(AheadFixture, AfterSixSecondsItEndsAndAnotherDisplayStartsItsOwn) {
    ScreenCodecHost::startAhead(5, std::nullopt, false, false, 1, env);
    step(6000ms);
    EXPECT_FALSE(CaptureAhead::slot());
    EXPECT_TRUE(logs.contains("no Zovuz Irev within 6 s – ended"));
    auto h = host();
    h->showDisplay(5, std::nullopt, 1);
    clock.runUntilIdle();
    EXPECT_EQ(starts, 2);

    ScreenCodecHost::startAhead(5, std::nullopt, false, false, 1, env);
    clock.runUntilIdle();
    auto other = host();
    other->showDisplay(6, std::nullopt, 1);  // another display: the capture ahead ends
    clock.runUntilIdle();
    EXPECT_EQ(starts, 4);
    EXPECT_FALSE(CaptureAhead::slot());
    h->stopPicture();
    other->stopPicture();
    clock.runUntilIdle();
}

}  // namespace
}  // namespace kn
