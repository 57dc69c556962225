#include "host/dispatch/call_media.h"

#include <gtest/gtest.h>

#include "testing/main_loop.h"

namespace kn::hostside {
namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;

webrtc::VideoFrame flatFrame(int w, int h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    webrtc::VideoFrame f;
    f.width = w, f.height = h;
    std::size_t luma = std::size_t(w) * h, chroma = std::size_t((w + 1) / 2) * ((h + 1) / 2);
    f.i420.assign(luma, y);
    f.i420.insert(f.i420.end(), chroma, u);
    f.i420.insert(f.i420.end(), chroma, v);
    return f;
}

TEST(CallMedia, ScaledCopiesKeepTheProportionInEvenSizes) {
    struct Case {
        int inW, inH, width, outW, outH;
    } cases[] = {
        {1280, 720, 640, 640, 360},
        {1280, 720, 481, 480, 270},   // odd widths go down to even
        {640, 480, 960, 640, 480},    // no wider than asked: unchanged
        {1280, 720, 1, 2, 2},         // at least 2 x 2
    };
    for (const auto& c : cases) {
        auto out = scaledI420(flatFrame(c.inW, c.inH, 90, 60, 200), c.width);
        EXPECT_EQ(out.width, c.outW) << c.inW << " to " << c.width;
        EXPECT_EQ(out.height, c.outH) << c.inW << " to " << c.width;
        ASSERT_EQ(out.i420.size(), std::size_t(out.width) * out.height * 3 / 2);
        // A flat picture stays flat in every plane.
        EXPECT_EQ(out.i420.front(), 90);
        EXPECT_EQ(out.i420[std::size_t(out.width) * out.height], 60);
        EXPECT_EQ(out.i420.back(), 200);
    }
}

TEST(CallMedia, ScalingAveragesWhatEachPixelCovers) {
    auto f = flatFrame(4, 4, 0, 128, 128);
    // Left half 0 and 100 in alternate rows, right half 200: halved, each 2 x 2 block averages.
    std::uint8_t luma[] = {0, 0, 200, 200, 100, 100, 200, 200, 0, 0, 200, 200, 100, 100, 200, 200};
    std::copy(std::begin(luma), std::end(luma), f.i420.begin());
    auto out = scaledI420(f, 2);
    ASSERT_EQ(out.width, 2);
    EXPECT_EQ(out.i420[0], 50);
    EXPECT_EQ(out.i420[1], 200);
    // A broken buffer is handed on untouched rather than read past its end.
    f.i420.resize(3);
    EXPECT_EQ(scaledI420(f, 2).width, 4);
}

TEST(CallMedia, ScreenPixelsBecomeI420) {
    // White, black and pure red pixels (BGRX), 3 x 3: the odd last row and column are left out.
    std::vector<std::uint8_t> px(3 * 3 * 4, 0);
    auto set = [&](int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        auto* p = &px[(std::size_t(y) * 3 + x) * 4];
        p[0] = b, p[1] = g, p[2] = r;
    };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) set(x, y, 255, 255, 255);
    capture::Image image{3, 3, 12, px.data(), nullptr};
    auto f = i420FromBGRX(image);
    ASSERT_EQ(f.width, 2);
    ASSERT_EQ(f.height, 2);
    EXPECT_EQ(f.i420[0], 235);
    EXPECT_EQ(f.i420[4], 128);
    EXPECT_EQ(f.i420[5], 128);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) set(x, y, 0, 0, 255);
    f = i420FromBGRX(image);
    EXPECT_EQ(f.i420[0], 82);
    EXPECT_EQ(f.i420[4], 90);
    EXPECT_EQ(f.i420[5], 240);
    EXPECT_EQ(i420FromBGRX(capture::Image{1, 1, 4, px.data(), nullptr}).width, 0);
}

// A frame source that fails to start.
struct BrokenSource : camera::FrameSource {
    Result<void> start(Frames) override { return std::unexpected(Error{"Kestrelon", 5, "busy"}); }
    void stop() override {}
    bool running() const override { return false; }
    int width() const override { return 0; }
    int height() const override { return 0; }
};

TEST(CallMedia, TheCameraAnswersItsStartAndFeedsItsCopies) {
    std::vector<std::optional<std::string>> asked;
    DeviceCallCamera camera([&](const std::optional<std::string>& device) -> std::unique_ptr<camera::FrameSource> {
        asked.push_back(device);
        if (!device) return camera::testPattern(320, 240, 30);
        if (*device == "/dev/video7") return std::make_unique<BrokenSource>();
        return nullptr;
    });
    auto startOn = [&](std::optional<std::string> device) {
        std::optional<std::optional<std::string>> answer;
        camera.start(device, [&](std::optional<std::string> problem) { answer = problem; });
        EXPECT_FALSE(answer) << "the answer comes later, on the main queue";
        EXPECT_TRUE(runUntil([&] { return answer.has_value(); }, 2s));
        return answer.value_or(std::optional<std::string>("none"));
    };
    EXPECT_EQ(startOn("/dev/video3"), std::optional<std::string>(DeviceCallCamera::kNoCamera));
    EXPECT_EQ(startOn("/dev/video7"), std::optional<std::string>(DeviceCallCamera::kCameraUnusable));
    EXPECT_FALSE(camera.deviceID());

    auto small = camera.scaled(640, 960);
    EXPECT_EQ(camera.scaled(640, 960), small) << "one copy per width";
    EXPECT_NE(camera.scaled(1100, 960), small);
    EXPECT_EQ(camera.scaled(1100, 960), camera.scaled(960, 960)) << "the cap holds";
    EXPECT_TRUE(videoSourceOf(small));
    EXPECT_FALSE(videoSourceOf(nullptr));

    EXPECT_EQ(startOn(std::nullopt), std::nullopt);
    EXPECT_TRUE(runUntil([&] { return camera.framesHandedOn() >= 3; }, 3s));
    camera.stop();
    auto after = camera.framesHandedOn();
    kn::testing::runFor(100ms);
    EXPECT_EQ(camera.framesHandedOn(), after) << "no frame after stop";
    EXPECT_EQ(asked.size(), 3u);
}

// A synthetic screen that records the windows it is told to leave out.
struct RecordingScreen : capture::SyntheticSource {
    using SyntheticSource::SyntheticSource;
    std::shared_ptr<std::vector<std::uint32_t>> keptOut = std::make_shared<std::vector<std::uint32_t>>();
    void setKeptOut(std::vector<std::uint32_t> windows, bool) override { *keptOut = std::move(windows); }
};

TEST(CallMedia, AShareReadsItsAreaUntilTheWindowGoes) {
    auto keptOut = std::make_shared<std::vector<std::uint32_t>>();
    auto windowThere = std::make_shared<std::atomic<bool>>(true);
    ScreenCallShare::Parts parts;
    parts.openSource = [keptOut]() -> Result<std::unique_ptr<capture::Source>> {
        auto screen = std::make_unique<RecordingScreen>(320, 240);
        screen->keptOut = keptOut;
        screen->fill({0, 0, 320, 240}, 0x336699);
        return screen;
    };
    parts.areaOf = [windowThere](const ShareCandidate& c) -> std::optional<capture::Rect> {
        if (c.kind == ShareCandidate::Kind::screen) return capture::Rect{0, 0, 320, 240};
        if (!*windowThere) return std::nullopt;
        return capture::Rect{300, 200, 64, 64};  // partly off the screen: the visible part is read
    };
    parts.framesPerSecond = 30;
    parts.areaEvery = 2;
    ScreenCallShare share(parts);
    std::vector<std::string> ended;
    share.onEnded = [&](const std::string& problem) { ended.push_back(problem); };

    std::optional<std::optional<std::string>> answer;
    ShareCandidate window{ShareCandidate::Kind::window, 77, "Notes", "notes", 1, 64, 64};
    share.start(window, {5, 9}, [&](std::optional<std::string> p) { answer = p; });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }, 2s));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_EQ(*keptOut, (std::vector<std::uint32_t>{5, 9}));
    ASSERT_TRUE(runUntil([&] { return share.framesSent() >= 3; }, 3s));
    *windowThere = false;
    ASSERT_TRUE(runUntil([&] { return !ended.empty(); }, 2s));
    EXPECT_EQ(ended, std::vector<std::string>{ScreenCallShare::kWindowClosed});
    EXPECT_TRUE(share.ended);

    // A window already gone does not start; nor does a screen that cannot be opened.
    answer.reset();
    share.start(window, {}, [&](std::optional<std::string> p) { answer = p; });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }, 2s));
    EXPECT_EQ(*answer, std::optional<std::string>(ScreenCallShare::kWindowClosed));
    ScreenCallShare::Parts none = parts;
    none.openSource = []() -> Result<std::unique_ptr<capture::Source>> { return std::unexpected(Error{"Kestrelon", 1, "no display"}); };
    ScreenCallShare closed(none);
    answer.reset();
    closed.start({}, {}, [&](std::optional<std::string> p) { answer = p; });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }, 2s));
    EXPECT_EQ(*answer, std::optional<std::string>(ScreenCallShare::kCannotRecord));

    // Stopped, the screen share sends no more.
    answer.reset();
    share.start({}, {}, [&](std::optional<std::string> p) { answer = p; });
    ASSERT_TRUE(runUntil([&] { return answer.has_value() && share.framesSent() >= 6; }, 3s));
    share.stop();
    kn::testing::runFor(100ms);
    auto sent = share.framesSent();
    kn::testing::runFor(150ms);
    EXPECT_EQ(share.framesSent(), sent);
}

}  // namespace
}  // namespace kn::hostside
