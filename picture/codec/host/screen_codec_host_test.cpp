// The host on a fake capture and the manual clock: the restart schedule, trouble reports, view sizes,
// waking displays and the first diagnostics line.
#include "picture/codec/host/screen_codec_host.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

struct FakeScreen {
    bool works = false;
    int starts = 0;
    std::shared_ptr<capture::SyntheticSource> source = std::make_shared<capture::SyntheticSource>(640, 400);
    ScreenCodecCapture::ContentProvider provider() {
        return [this]() -> Result<ScreenCodecCapture::Content> {
            ++starts;
            if (!works) return std::unexpected(Error{"Kestrelon", 1, "No display available", 0});
            display::Monitor monitor{5, "fake", display::Rect{0, 0, 640, 400}, 640, 400, true};
            return ScreenCodecCapture::Content{source, {monitor}};
        };
    }
};

struct HostFixture : ::testing::Test {
    dispatch::ManualClock clock;
    FakeScreen screen;
    testing::LogCapture logs;
    std::vector<bool> trouble;
    int wakes = 0;
    DisplayGeometry geometry{1440, 900, 2880};
    std::shared_ptr<ScreenCodecHost> host;

    HostFixture() {
        ScreenCodecHost::Environment env;
        env.makeCapture = [this] { return ScreenCodecCapture::make(screen.provider()); };
        env.geometry = [this](std::uint32_t) { return geometry; };
        env.declareUserActivity = [this] { ++wakes; };
        host = ScreenCodecHost::make({[](CodecBytes) {}, [] { return std::int64_t(0); }, [](double) {}}, env);
        host->onTrouble = [this](bool on) { trouble.push_back(on); };
    }
    ~HostFixture() override {
        host.reset();
        clock.runUntilIdle();
    }
    void step(std::chrono::milliseconds d) {
        clock.advance(d);
        clock.runUntilIdle();
    }
    int restartLines() const {
        int n = 0;
        for (const auto& l : logs.lines()) n += l.find("starting it again") != std::string::npos;
        return n;
    }
};

TEST_F(HostFixture, ACaptureThatNeverDeliversRestartsAtOnceThreeTimesThenEvery30Seconds) {
    host->showDisplay(5, std::nullopt, 2);
    clock.runUntilIdle();
    EXPECT_EQ(screen.starts, 1);
    for (int restart = 1; restart <= 3; ++restart) {
        step(3999ms);
        EXPECT_EQ(screen.starts, restart);
        step(1ms);
        EXPECT_EQ(screen.starts, restart + 1) << "restart " << restart << " starts at once";
    }
    EXPECT_TRUE(trouble.empty());
    step(4000ms);  // the fourth: trouble, and 30 s to wait
    EXPECT_EQ(trouble, std::vector<bool>{true});
    EXPECT_EQ(screen.starts, 4);
    step(29'999ms);
    EXPECT_EQ(screen.starts, 4);
    screen.works = true;  // the picture comes with this start: the next watch clears the trouble
    step(1ms);
    EXPECT_EQ(screen.starts, 5);
    EXPECT_EQ(wakes, 4);
    EXPECT_TRUE(logs.contains("no picture 4 s after it started – starting it again in 30 s (4)"));
    step(4000ms);
    EXPECT_EQ(trouble, (std::vector<bool>{true, false}));
    EXPECT_EQ(host->restarts(), 0);
    EXPECT_TRUE(logs.contains("the picture comes again"));
    EXPECT_EQ(restartLines(), 4);
}

TEST_F(HostFixture, ARestartScheduledBeforeStopNeverStarts) {
    host->showDisplay(5, std::nullopt, 2);
    for (int i = 0; i < 4; ++i) step(4000ms);  // into the 30-second wait
    ASSERT_EQ(trouble, std::vector<bool>{true});
    const int starts = screen.starts;
    host->stopPicture();
    clock.runUntilIdle();
    EXPECT_EQ(trouble, (std::vector<bool>{true, false}));
    step(60'000ms);
    EXPECT_EQ(screen.starts, starts);
}

TEST_F(HostFixture, SameDisplayAndScaleDoNothingAndViewSizesSettleAfterAPause) {
    screen.works = true;
    host->showDisplay(5, std::nullopt, 2);
    clock.runUntilIdle();
    EXPECT_EQ(screen.starts, 1);
    // A view size that leaves the scale at 2 (ratio above 0.575 × 2 ...) changes nothing, not even the size.
    host->showDisplay(5, std::pair{2800.0, 1800.0}, 2);
    clock.runUntilIdle();
    EXPECT_EQ(screen.starts, 1);
    EXPECT_EQ(host->captureScaleFor(std::nullopt, false), 2);

    host->setViewSize(std::pair{1280.0, 800.0});  // would give 1
    step(300ms);
    host->setViewSize(std::pair{600.0, 375.0});  // replaces it: 0.5
    step(599ms);
    EXPECT_EQ(screen.starts, 1);
    step(1ms);
    EXPECT_EQ(screen.starts, 2);
    EXPECT_EQ(host->capture()->size(), (std::pair<int, int>{640, 400}));  // clipped to the fake screen's pixels
    host->setViewSize(std::pair{600.0, 375.0});
    step(1000ms);
    EXPECT_EQ(screen.starts, 2);
}

TEST_F(HostFixture, WakingTwiceWithinASecondRestartsOnce) {
    screen.works = true;
    host->showDisplay(5, std::nullopt, 2);
    clock.runUntilIdle();
    host->displayWokeUp();
    clock.runUntilIdle();
    step(500ms);
    host->displayWokeUp();
    clock.runUntilIdle();
    EXPECT_EQ(screen.starts, 2);
    EXPECT_EQ(restartLines(), 1);
}

TEST_F(HostFixture, FirstDiagnosticsAreEmptyTheNextAFullLine) {
    screen.works = true;
    host->showDisplay(5, std::nullopt, 2);
    std::vector<std::string> lines;
    host->diagnostics([&](std::string l) { lines.push_back(std::move(l)); });
    clock.runUntilIdle();
    step(1000ms);
    host->diagnostics([&](std::string l) { lines.push_back(std::move(l)); });
    clock.runUntilIdle();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "");
    EXPECT_NE(lines[1].find("1.0 s · capture: "), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" · CPU "), std::string::npos) << lines[1];
    EXPECT_EQ(host->captureInfo().rfind("Zovuz Irev: ", 0), 0u);
}

}  // namespace
}  // namespace kn
