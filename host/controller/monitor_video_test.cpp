// The own video of a window for another monitor: its settings table and when it runs.

#include <gtest/gtest.h>

#include "host/controller/capture_test_support.h"

namespace kn::testing {
namespace {

struct FakeMonitorVideo : hostside::MonitorVideo {
    std::vector<std::string> ops;
    bool capturing = false;
    void setWanted(bool wanted) override { ops.push_back(wanted ? "wanted" : "not wanted"); }
    void show(std::uint32_t display) override {
        capturing = true;
        ops.push_back(fmt::format("show {}", display));
    }
    void stop() override {
        capturing = false;
        ops.push_back("stop");
    }
    bool hasCapturer() const override { return capturing; }
    int refreshes = 0;
    void refreshSettings() override { ++refreshes; }
};

TEST(MonitorVideo, SettingsFromTheSessionAndThePreset) {
    struct Case {
        const char* name;
        std::string quality;
        std::optional<std::pair<std::int64_t, std::int64_t>> view;
        std::optional<std::string> codec, route;
        double linkScale;
        std::pair<int, int> pixels;
        CaptureSizeValue maxSize, limit;
        bool noShrink;
    } cases[] = {
        {"AV1 whatever the display", "speed", std::nullopt, "AV1", "direct", 2, {5120, 2880}, {1920, 1200}, {2560, 1600}, false},
        {"no codec yet, a 5K display", "speed", std::nullopt, std::nullopt, "direct", 2, {5120, 2880}, {1920, 1200}, {8192, 4352}, false},
        {"no codec yet, a 1440p display", "speed", std::nullopt, std::nullopt, "direct", 2, {2560, 1440}, {1920, 1200}, {4096, 2304}, false},
        {"H265 negotiated", "speed", std::nullopt, "H265", "direct", 2, {1920, 1080}, {1920, 1200}, {8192, 4352}, false},
        {"relayed keeps no-shrink", "speed", std::nullopt, "H264", "relay", 4, {1920, 1080}, {1920, 1200}, {4096, 2304}, true},
        {"a small link scale", "speed", std::nullopt, "H264", "direct", 1.5, {1920, 1080}, {1920, 1200}, {4096, 2304}, true},
        {"a small view is raised to 640x360", "speed", std::pair{300, 200}, "H264", "direct", 2, {1920, 1080}, {640, 360}, {4096, 2304}, false},
    };
    for (auto& c : cases) {
        CaptureFixture f;
        f.services.displayPixels = [&](std::uint32_t) { return c.pixels; };
        f.hevc = true;
        f.start();
        f.host->quality = c.quality;
        auto s = f.add(Mode::screen);
        s->facts.viewSizeReported = c.view.has_value();
        s->facts.viewSize = c.view;
        s->facts.negotiatedCodec = c.codec;
        s->facts.route = c.route;
        s->facts.linkScale = c.linkScale;
        auto settings = f.host->monitorSettings(*s);
        ASSERT_TRUE(settings) << c.name;
        EXPECT_EQ(settings->maxSize, c.maxSize) << c.name;
        EXPECT_EQ(settings->encoderLimit, c.limit) << c.name;
        EXPECT_EQ(settings->noShrink, c.noShrink) << c.name;
        EXPECT_FALSE(settings->wideColors) << c.name;  // the viewer never said
    }
}

TEST(MonitorVideo, RunsWhileTheDisplayIsChosenWithoutTheOwnCodec) {
    CaptureFixture f;
    f.start();
    f.host->displayID = 1;
    auto main = f.add(Mode::screen);
    auto extra = f.add(Mode::screen);
    extra->extraOf = main;
    extra->ownDisplay = 2u;
    auto video = std::make_shared<FakeMonitorVideo>();
    f.host->attachMonitorVideo(extra, video);
    EXPECT_TRUE(video->ops.empty());  // no display chosen yet
    extra->ownDisplayChosen = true;
    f.host->updateMonitorVideo(extra);
    EXPECT_EQ(std::exchange(video->ops, {}), (std::vector<std::string>{"wanted", "show 2"}));
    EXPECT_EQ(video->hooks.fallbackDisplay(), 2u);

    extra->facts.hasCodec = true;  // the own screen codec takes over
    f.host->refreshMonitorVideos();
    EXPECT_EQ(std::exchange(video->ops, {}), (std::vector<std::string>{"stop"}));
    extra->facts.hasCodec = false;
    extra->facts.videoPaused = true;
    f.host->updateMonitorVideo(extra);
    EXPECT_EQ(std::exchange(video->ops, {}), (std::vector<std::string>{"not wanted", "show 2"}));

    // The hooks: the limit goes to the owner; wide frames only to a viewer that said it shows them.
    extra->controls.clear();
    video->hooks.onEncoderLimit(true);
    video->hooks.onWideFrames(true);
    extra->wideVideo = true;
    video->hooks.onWideFrames(false);
    video->hooks.onStarted();
    EXPECT_EQ(extra->controls, (std::vector<Json>{{{"t", "video-limit"}, {"on", true}}, {{"t", "video-p3"}, {"on", false}}}));
    EXPECT_EQ(extra->presetsApplied.size(), 1u);
    EXPECT_TRUE(f.host->monitorSettings(*extra)->wideColors);

    // Wide colour is decided again: the own video reads its settings first, even while the main
    // window's viewer that just connected has not answered yet (the decision waits).
    main->since = dispatch::wallNow();
    f.host->updateWideColors();
    EXPECT_EQ(video->refreshes, 1);

    // Gone with its session: the hooks do nothing.
    f.host->setSessions({main});
    auto hooks = video->hooks;
    extra.reset();
    EXPECT_FALSE(hooks.settings());
    hooks.onEncoderLimit(true);
}

}  // namespace
}  // namespace kn::testing
