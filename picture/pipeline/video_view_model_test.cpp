#include "picture/pipeline/video_view_model.h"

#include <gtest/gtest.h>

#include "picture/capture/screen_capturer.h"
#include "picture/pipeline/sync_clock.h"
#include "platform/log/log.h"

namespace kn {
namespace {

webrtc::VideoFrame frameOf(int w, int h, std::uint32_t rtp, std::uint8_t luma = 100) {
    webrtc::VideoFrame frame;
    frame.width = w;
    frame.height = h;
    frame.rtpTimestamp = rtp;
    std::size_t c = static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2);
    frame.i420.assign(static_cast<std::size_t>(w) * h, luma);
    frame.i420.resize(frame.i420.size() + c, 90);
    frame.i420.resize(frame.i420.size() + c, 200);
    return frame;
}

struct VideoViewModelTest : ::testing::Test {
    dispatch::ManualClock clock;
    std::shared_ptr<VideoViewModel> view = VideoViewModel::make(nullptr);
    std::vector<int> shown;  // widths of presented pictures, as ids
    std::vector<VideoViewModel::Size> sizes;
    int flushes = 0;

    VideoViewModelTest() {
        view->onDisplay = [this](render::VideoPictureRef p, bool flush) {
            shown.push_back(p->width);
            flushes += flush;
        };
        view->onSizeChange = [this](VideoViewModel::Size s) { sizes.push_back(s); };
    }
    ~VideoViewModelTest() override { SyncClock::releaseShared(); }
    void advance(double s) { clock.advance(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s))); }
    // A clock whose offset is `offset`, with sound heard just now.
    std::shared_ptr<SyncClock> syncWithOffset(double offset) {
        auto sync = std::make_shared<SyncClock>("viewer");
        double now = SyncClock::mediaNow();
        sync->noteSound(now - offset, now, 0);
        SyncClock::retainShared();
        view->setSyncClock(sync);
        return sync;
    }
    // A frame due `due` seconds from now (with the default 25 ms display latency), its width the id.
    void frameDueIn(double due, int id, std::uint32_t rtp) {
        SyncClock::noteFrameTime(rtp, SyncClock::mediaNow() + due + 0.025 - 0.2);
        view->renderFrame(frameOf(id, 8, rtp));
    }
};

TEST_F(VideoViewModelTest, WithoutAClockFramesGoStraightThrough) {
    view->renderFrame(frameOf(10, 8, 1));
    view->renderFrame(frameOf(12, 8, 2));
    clock.runUntilIdle();
    EXPECT_EQ(shown, (std::vector<int>{10, 12}));
    EXPECT_EQ(flushes, 1);  // the size changed once; the first format is no change
    EXPECT_EQ(sizes, (std::vector<VideoViewModel::Size>{{10, 8}, {12, 8}}));
}

TEST_F(VideoViewModelTest, HeldFramesLeaveInOrderAndNeverBeforeTheOneBefore) {
    syncWithOffset(0.2);
    frameDueIn(0.150, 10, 1);
    frameDueIn(0.050, 12, 2);  // out of order: waits for the first
    advance(0.100);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(view->holdPending(), 2u);
    advance(0.051);
    EXPECT_EQ(shown, (std::vector<int>{10, 12}));
    EXPECT_EQ(view->holdPending(), 0u);
}

TEST_F(VideoViewModelTest, AFarTimeWaitsNoLongerThanTheFramesBeforeIt) {
    syncWithOffset(0.2);
    double start = SyncClock::mediaNow();
    frameDueIn(0.5, 10, 1);
    frameDueIn(2.0, 12, 2);  // past 0.6 s: capped, but not before the held frame
    EXPECT_NEAR(view->holdLast(), start + 0.5, 1e-6);
    advance(0.499);
    EXPECT_TRUE(shown.empty());
    advance(0.002);
    EXPECT_EQ(shown, (std::vector<int>{10, 12}));

    frameDueIn(2.0, 14, 3);  // alone: at once
    EXPECT_NEAR(view->holdLast(), SyncClock::mediaNow(), 1e-6);
    clock.runUntilIdle();
    EXPECT_EQ(shown.back(), 14);
}

TEST_F(VideoViewModelTest, ClearDropsHeldFramesAndRemovingTheClockDrainsInOrder) {
    syncWithOffset(0.2);
    frameDueIn(0.3, 10, 1);
    view->clear();
    advance(0.4);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(view->holdPending(), 0u);

    frameDueIn(0.3, 12, 2);
    view->setSyncClock(nullptr);
    view->renderFrame(frameOf(14, 8, 3));  // queues behind the held one, untimed
    clock.runUntilIdle();
    EXPECT_TRUE(shown.empty());
    advance(0.31);
    EXPECT_EQ(shown, (std::vector<int>{12, 14}));
    view->renderFrame(frameOf(16, 8, 4));  // nothing pending: straight through
    clock.runUntilIdle();
    EXPECT_EQ(shown.back(), 16);
}

TEST_F(VideoViewModelTest, IncompleteCodecPicturesWaitWhileSomethingIsShown) {
    auto surface = [] { return SharedSurface::make(20, 10, {}); };
    std::vector<std::shared_ptr<SharedSurface>> upscaled;
    std::vector<std::optional<std::vector<capture::Rect>>> changes;
    view->upscaleCodec = [&](std::shared_ptr<SharedSurface> s, std::optional<std::vector<capture::Rect>> c) {
        upscaled.push_back(s);
        changes.push_back(c);
    };
    view->renderFrame(frameOf(10, 8, 1));
    clock.runUntilIdle();

    auto first = surface(), second = surface(), complete = surface();
    view->showCodecPicture(first, false, std::nullopt, 20, 10);
    EXPECT_TRUE(view->holdingCodecPicture());
    EXPECT_FALSE(view->codecOnScreen());
    advance(0.5);
    view->showCodecPicture(complete, true, std::vector<capture::Rect>{}, 20, 10);  // complete: at once
    EXPECT_TRUE(view->codecOnScreen());
    EXPECT_EQ(view->layers().codecContents, complete);
    advance(2);  // the timer finds nothing held
    EXPECT_EQ(upscaled.size(), 1u);
    EXPECT_FALSE(changes[0].has_value());  // the first codec picture counts as wholly changed

    // 40 changed rectangles held, 30 more: the upscaler is told everything changed.
    view->codecEnded();
    view->renderFrame(frameOf(10, 8, 2));
    clock.runUntilIdle();
    view->showCodecPicture(first, false, std::vector<capture::Rect>(40, capture::Rect{0, 0, 1, 1}), 20, 10);
    advance(1.0);
    view->showCodecPicture(second, false, std::vector<capture::Rect>(30, capture::Rect{0, 0, 1, 1}), 20, 10);
    EXPECT_FALSE(view->codecOnScreen());
    advance(0.5);  // 1.5 s after the first: the newest is shown
    EXPECT_EQ(view->layers().codecContents, second);
    EXPECT_FALSE(changes.back().has_value());
    view->showCodecPicture(first, false, std::vector<capture::Rect>(32, capture::Rect{}), 20, 10);  // filling in: at once
    EXPECT_EQ(view->layers().codecContents, first);
    view->showCodecPicture(second, false, std::vector<capture::Rect>(32, capture::Rect{}), 20, 10);
    ASSERT_TRUE(changes.back().has_value());
    EXPECT_EQ(changes.back()->size(), 32u);  // after a hand-over the list starts empty
}

TEST_F(VideoViewModelTest, ChangedRectanglesUpTo64MakeAList) {
    std::vector<std::optional<std::vector<capture::Rect>>> changes;
    view->upscaleCodec = [&](auto, std::optional<std::vector<capture::Rect>> c) { changes.push_back(c); };
    auto s = SharedSurface::make(4, 4, {});
    view->showCodecPicture(s, true, std::vector<capture::Rect>{}, 4, 4);
    // Held pictures merge their lists: 32 + 32 is still a list, 32 + 33 is everything.
    for (int more : {32, 33}) {
        view->renderFrame(frameOf(4, 4, 1));
        clock.runUntilIdle();
        view->showCodecPicture(s, false, std::vector<capture::Rect>(32, capture::Rect{}), 4, 4);
        view->showCodecPicture(s, true, std::vector<capture::Rect>(more, capture::Rect{}), 4, 4);
        if (more == 32) {
            ASSERT_TRUE(changes.back().has_value());
            EXPECT_EQ(changes.back()->size(), 64u);
        } else {
            EXPECT_FALSE(changes.back().has_value());
        }
    }
}

TEST_F(VideoViewModelTest, CodecEndWaitsForTheNextVideoFrameAtMostTenSeconds) {
    auto s = SharedSurface::make(20, 10, {});
    view->renderFrame(frameOf(10, 8, 1));
    clock.runUntilIdle();
    view->showCodecPicture(s, true, std::nullopt, 20, 10);
    view->codecEnded();
    EXPECT_TRUE(view->codecOnScreen());
    EXPECT_FALSE(view->layers().videoHidden);
    view->renderFrame(frameOf(10, 8, 2));
    clock.runUntilIdle();
    EXPECT_FALSE(view->codecOnScreen());
    EXPECT_TRUE(view->layers().codecHidden);
    EXPECT_EQ(sizes.back(), (VideoViewModel::Size{10, 8}));

    view->showCodecPicture(s, true, std::nullopt, 20, 10);
    view->codecEnded();
    advance(9.9);
    EXPECT_TRUE(view->codecOnScreen());
    advance(0.2);
    EXPECT_FALSE(view->codecOnScreen());

    // A codec picture after the end keeps the codec layer.
    view->showCodecPicture(s, true, std::nullopt, 20, 10);
    view->codecEnded();
    view->showCodecPicture(s, true, std::nullopt, 20, 10);
    advance(11);
    view->renderFrame(frameOf(10, 8, 3));
    clock.runUntilIdle();
    EXPECT_TRUE(view->codecOnScreen());
}

TEST_F(VideoViewModelTest, LatencyAndDrawableSize) {
    struct Case {
        double fps, latency;
    } cases[] = {{120, 0.0125}, {20, 0.0625}, {0, 0.025}, {60, 0.025}};
    for (auto c : cases) {
        view->setScreenRate(c.fps);
        EXPECT_DOUBLE_EQ(view->displayLatency(), c.latency) << c.fps;
    }
    view->layout(100.5, 50.25, 2);
    EXPECT_EQ(view->drawableSize(), (render::PixelSize{201, 101}));
    view->layout(10, 10, 0);  // no scale known: 2
    EXPECT_EQ(view->drawableSize(), (render::PixelSize{20, 20}));
}

TEST_F(VideoViewModelTest, ColourTagsAndTheirLogLine) {
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view line) { lines.emplace_back(line); });
    detailedLogging = true;
    view->renderFrame(frameOf(4, 4, 1));
    view->renderFrame(frameOf(4, 4, 2));
    EXPECT_EQ(view->decodedTagsText(), "primaries -, transfer -, matrix -, gamma -, color space -, ICC no");
    auto tagged = frameOf(4, 4, 3);
    tagged.colorSpace = webrtc::ColorSpace{};
    view->renderFrame(tagged);
    detailedLogging = false;
    log::setObserver(nullptr);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("primaries ITU_R_709_2, transfer IEC_sRGB, matrix ITU_R_709_2"), std::string::npos);

    // With the host's colours known, converted frames are full range and tagged for them.
    render::VideoPictureRef last;
    view->onFrame = [&](const ShownPicture& p) { last = p.video; };
    view->setVideoP3(true);
    view->renderFrame(frameOf(4, 4, 4));
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->fullRange);
    EXPECT_EQ(last->primaries, render::kPrimariesP3);
    EXPECT_EQ(last->colorSpace, "Display P3");
    view->setVideoP3(std::nullopt);
    view->renderFrame(frameOf(4, 4, 5));
    EXPECT_FALSE(last->fullRange);
}

TEST(VideoViewModelConvert, I420BecomesTwoPlanes) {
    auto frame = frameOf(5, 3, 0, 42);
    auto picture = VideoViewModel::convertI420(frame, false);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->chroma.size(), 3u * 2 * 2);
    EXPECT_EQ(picture->luma[14], 42);
    EXPECT_EQ(picture->chroma[0], 90);
    EXPECT_EQ(picture->chroma[1], 200);
    frame.i420.pop_back();
    EXPECT_FALSE(VideoViewModel::convertI420(frame, false));
}

}  // namespace
}  // namespace kn
