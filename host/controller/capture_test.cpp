// The capture decisions against a fake capture that records its operations in order.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "host/controller/capture_test_support.h"
#include "platform/log/log.h"
#include "host/controller/screen_capture_device.h"
#include "picture/capture/screen_capturer.h"
#include "platform/display/display.h"
#include "testing/xvfb.h"

namespace kn::testing {
namespace {

using Mode = ControlledSession::Mode;

TEST(Capture, SizeFromTheDecidingViewers) {
    struct Case {
        std::string quality;
        std::vector<std::optional<std::pair<std::int64_t, std::int64_t>>> views;
        CaptureSizeValue expected;
    } cases[] = {
        {"balanced", {std::pair{1280, 720}, std::pair{1024, 1400}}, {1280, 1400}},
        {"balanced", {std::pair{320, 200}}, {640, 360}},
        {"speed", {std::pair{1280, 720}, std::nullopt}, {1920, 1200}},
        {"speed", {std::pair{4000, 3000}}, {1920, 1200}},
        {"balanced", {}, {8192, 4352}},
    };
    for (auto& c : cases) {
        CaptureFixture f;
        auto& host = f.start();
        for (auto& v : c.views) f.viewer(v);
        host.quality = c.quality;
        EXPECT_EQ(host.captureSize(*host.currentPreset()), c.expected) << c.quality << " " << c.views.size();
    }
    // A session that has not reported does not decide; a paused one decides only when all are paused.
    CaptureFixture f;
    auto& host = f.start();
    f.viewer(std::pair{800, 600});
    f.add(Mode::screen);
    auto paused = f.viewer(std::pair{3000, 2000});
    paused->facts.videoPaused = true;
    EXPECT_EQ(host.captureSize(*host.currentPreset()), (CaptureSizeValue{800, 600}));
    host.videoIdle = true;
    EXPECT_EQ(host.captureSize(*host.currentPreset()), (CaptureSizeValue{640, 360}));
}

TEST(Capture, FrameRateFollowsViewersAndDisplay) {
    struct Case {
        std::string quality;
        int refresh;
        std::vector<int> viewers;
        int expected;
    } cases[] = {
        {"balanced", 120, {120, 60}, 60}, {"balanced", 120, {120, 120}, 120}, {"balanced", 240, {300}, 240},
        {"speed", 240, {300, 300}, 240},  {"quality", 120, {120}, 30},        {"balanced", 30, {30}, 60},
        {"balanced", 120, {}, 60},
    };
    for (auto& c : cases) {
        CaptureFixture f;
        f.rates[1] = c.refresh;
        auto& host = f.start();
        host.displayID = 1;
        for (int fps : c.viewers) f.viewer(std::pair{800, 600}, fps);
        host.quality = c.quality;
        EXPECT_EQ(host.captureFrameRate(*host.currentPreset()), c.expected) << c.quality << " " << c.refresh;
    }
    // A second-monitor session follows its own display; the own codec takes no preset and no cap.
    CaptureFixture f;
    f.rates = {{1, 60}, {2, 144}};
    auto& host = f.start();
    host.displayID = 1;
    auto s = f.viewer(std::pair{800, 600}, 300);
    s->ownDisplay = 2;
    s->facts.hasMonitorVideo = true;
    EXPECT_EQ(host.presetFrameRate(*s, *host.currentPreset()), 144);
    EXPECT_EQ(host.sessionFrameRate(*s), 144);
    s->ownDisplay = 9;  // gone: follows the main capture
    EXPECT_EQ(host.sessionFrameRate(*s), 60);
}

TEST(Capture, EncoderLimitScaleAndShrinkRule) {
    struct Case {
        std::vector<std::optional<std::string>> codecs;
        CaptureSizeValue expected;
    } cases[] = {
        {{"AV1", "H265"}, {2560, 1600}}, {{"H265", "H265"}, {8192, 4352}}, {{"H264"}, {4096, 2304}},
        {{std::nullopt}, {1234, 567}},   {{"H265", std::nullopt}, {8192, 4352}},
    };
    for (auto& c : cases) {
        CaptureFixture f;
        auto& host = f.start();
        f.viewer(std::pair{800, 600});
        auto& cap = f.running();
        cap.encoderLimit = {1234, 567};
        for (auto& s : host.sessions) recorded(s).facts.negotiatedCodec = c.codecs.front();
        for (std::size_t i = 1; i < c.codecs.size(); ++i) f.viewer(std::pair{800, 600})->facts.negotiatedCodec = c.codecs[i];
        host.applyVideoQuality();
        EXPECT_EQ(cap.encoderLimit, c.expected);
    }
    CaptureFixture f;
    auto& host = f.start();
    auto a = f.viewer(std::pair{800, 600});
    auto& cap = f.running();
    a->facts.linkScale = 1;
    a->facts.videoScale = 1.5;
    host.applyVideoQuality();
    EXPECT_TRUE(cap.noShrink);
    EXPECT_EQ(cap.pixelScale, 1.5);
    // The new settings are handed over and the capture reconfigured once; unchanged ones are not.
    EXPECT_EQ(cap.take(), (std::vector<std::string>{"settings 4096x2304 1.5 true", "update 60 1 800x600"}));
    host.applyVideoQuality();
    EXPECT_TRUE(cap.take().empty());
    a->facts.linkScale = 2;  // a direct viewer at full scale lets the capture shrink
    host.applyVideoQuality();
    EXPECT_FALSE(cap.noShrink);
    a->facts.route = "relay";  // a relayed viewer never
    host.applyVideoQuality();
    EXPECT_TRUE(cap.noShrink);
    host.sessions.clear();  // no watching session: no rule to keep
    host.applyVideoQuality();
    EXPECT_FALSE(cap.noShrink);
    EXPECT_EQ(cap.pixelScale, 2);
}

TEST(Capture, IdlePictureWhileTheCodecCarriesEveryView) {
    CaptureFixture f;
    auto& host = f.start();
    auto s = f.viewer(std::pair{1280, 720});
    auto& cap = f.running();
    s->facts.videoPaused = true;
    s->facts.hasCodec = true;
    host.updateCapture();
    EXPECT_TRUE(host.videoIdle);
    EXPECT_EQ(cap.take(), (std::vector<std::string>{"wanted false", "update 60 1 640x360"}));
    EXPECT_FALSE(HostController::screenVideoActive);
    s->facts.videoPaused = false;
    host.updateCapture();
    EXPECT_FALSE(host.videoIdle);
    EXPECT_EQ(cap.take(), (std::vector<std::string>{"drop", "wanted true", "restart 1 60 1280x720"}));

    // A capture that takes the sound keeps its full picture unless "captureDisplayStream" is on.
    s->facts.videoPaused = true;
    cap.captureAudio = true;
    host.updateCapture();
    EXPECT_FALSE(host.videoIdle);
    EXPECT_EQ(cap.take(), (std::vector<std::string>{"wanted false"}));
    (void)f.defaults->set("captureDisplayStream", true);
    host.updateCapture();
    EXPECT_TRUE(host.videoIdle);
    cap.take();

    // Paused without the codec (the technician's window is hidden): only no video wanted, full size again.
    s->facts.hasCodec = false;
    host.updateCapture();
    EXPECT_FALSE(host.videoIdle);
    EXPECT_EQ(cap.take(), (std::vector<std::string>{"drop", "wanted false", "restart 1 60 1280x720"}));
    host.updateCapture();
    EXPECT_EQ(cap.take(), (std::vector<std::string>{"wanted false"}));
}

TEST(Capture, StartWaitsForTheViewsAndPicksTheEncoderLimit) {
    struct Case {
        std::pair<int, int> pixels;
        bool hevc;
        CaptureSizeValue limit;
        bool wantsHEVC;
    } cases[] = {
        {{5120, 2880}, true, {8192, 4352}, true},
        {{5120, 2880}, false, {4096, 2304}, false},
        {{3840, 2400}, true, {8192, 4352}, true},
        {{2560, 1440}, true, {4096, 2304}, false},
    };
    for (auto& c : cases) {
        CaptureFixture f;
        f.mainPixels = c.pixels;
        f.hevc = c.hevc;
        auto& host = f.start();
        auto task = host.startCapturing();
        EXPECT_EQ(f.made->encoderLimit, c.limit);
        EXPECT_EQ(host.wantsHEVC, c.wantsHEVC);
        // No session: nothing read in strips, pixel scale 2, no sound.
        EXPECT_FALSE(f.made->stripsRead);
        EXPECT_EQ(f.made->pixelScale, 2);
        EXPECT_FALSE(f.made->captureAudio);
        EXPECT_EQ(host.startCapturing(), task);
    }

}

TEST(Capture, StartTakesTheReportedViews) {
    CaptureFixture f;
    auto& host = f.start();
    auto s = f.add(Mode::screen);
    s->viewerVideoStrips = 2;
    s->facts.wantsAudio = true;
    std::optional<std::optional<Error>> outcome;
    host.startCapturing()->await([&](std::optional<Error> e) { outcome = e; });
    auto& cap = *f.made;
    EXPECT_TRUE(cap.stripsRead);
    EXPECT_TRUE(cap.captureAudio);
    EXPECT_TRUE(host.captureSettingsPending);
    // The viewer reports its view after 50 ms: the start goes out with it at the next look.
    f.clock.advance(std::chrono::milliseconds(50));
    EXPECT_TRUE(cap.startTimes.empty());
    s->facts.viewSizeReported = true;
    s->facts.viewSize = std::pair{1000, 700};
    f.clock.advance(std::chrono::milliseconds(10));
    ASSERT_EQ(cap.starts.size(), 1u);
    EXPECT_EQ(cap.ops.back(), "start main 60 1000x700");
    EXPECT_FALSE(host.captureSettingsPending);
    EXPECT_FALSE(outcome);
    cap.starts[0](CaptureDevice::Info{2, 1000, 700});
    f.clock.runUntilIdle();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(host.displayID, 2u);
}

TEST(Capture, StartWithoutReportsWaitsTheDeadline) {
    // Without any report the start goes out 0.2 s later with the preset's largest picture; a failed
    // start lets the capture and its source go.
    CaptureFixture g;
    auto& other = g.start();
    g.add(Mode::screen);
    std::optional<std::optional<Error>> failed;
    other.startCapturing()->await([&](std::optional<Error> e) { failed = e; });
    g.clock.advance(std::chrono::milliseconds(190));
    EXPECT_TRUE(g.made->starts.empty());
    g.clock.advance(std::chrono::milliseconds(20));
    ASSERT_EQ(g.made->starts.size(), 1u);
    EXPECT_EQ(g.made->ops.back(), "start main 60 8192x4352");
    g.made->starts[0](std::unexpected(Error{"test", 1, "refused"}));
    ASSERT_TRUE(failed && *failed);
    EXPECT_FALSE(other.capturer);
    EXPECT_FALSE(other.videoSource);
}

TEST(Capture, FailedStartEndsTheAcceptedSession) {
    CaptureFixture f;
    f.autoAnswer = std::optional<std::uint32_t>();  // every start fails
    auto& host = f.start();
    HostController::Admission a;
    a.sid = "s1";
    a.mode = Mode::screen;
    a.kind = "Accepted";
    host.acceptRequest(a);
    ASSERT_EQ(host.sessions.size(), 1u);
    f.clock.advance(std::chrono::milliseconds(250));
    f.clock.runUntilIdle();
    EXPECT_TRUE(host.sessions.empty());
    EXPECT_FALSE(host.capturer);
    auto bye = f.lastSent();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->reason, "The remote computer could not start screen sharing: no picture");
    EXPECT_EQ(bye->code, "capture-failed");
    // The end is final: the technician is not offered to come back to a screen that cannot be shared.
    EXPECT_EQ(bye->final, std::optional<bool>(true));
}

TEST(Capture, StopsRetryThenEndOnlyScreenSessions) {
    CaptureFixture f;
    auto& host = f.start();
    auto screen = f.viewer(std::pair{800, 600});
    auto files = f.add(Mode::files);
    auto& cap = f.running();
    cap.autoAnswer = std::optional<std::uint32_t>();  // every restart fails on the main display
    cap.startTimes.clear();
    double t0 = std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
    cap.onStop();
    f.clock.advance(std::chrono::seconds(20));
    f.clock.runUntilIdle();
    std::vector<double> after;
    for (double t : cap.startTimes) after.push_back(t - t0);
    EXPECT_EQ(after, (std::vector<double>{0.5, 1.5, 3.0, 5.0, 7.5}));
    EXPECT_EQ(host.sessions, (std::vector<std::shared_ptr<ControlledSession>>{files}));
    EXPECT_EQ(host.captureFailures, 0);
    auto bye = f.lastSent();
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->t, "bye");
    EXPECT_EQ(bye->reason, "Screen capture stopped on the remote computer.");
    EXPECT_EQ(bye->code, "capture-stopped");
    // The capture left with the last screen session.
    EXPECT_FALSE(host.capturer);
}

TEST(Capture, SwitchAskedDuringAnotherRunsAfterIt) {
    CaptureFixture f;
    auto& host = f.start();
    auto s = f.viewer(std::pair{800, 600});
    auto& cap = f.running();
    cap.autoAnswer.reset();
    host.switchDisplay(2, false);
    host.switchDisplay(1, false);  // waits
    host.switchDisplay(0, false);  // replaces the waiting one
    EXPECT_EQ(cap.take(), (std::vector<std::string>{"start 2 60 800x600"}));
    s->controls.clear();
    cap.starts[0](CaptureDevice::Info{2, 800, 600});
    EXPECT_EQ(host.displayID, 2u);
    EXPECT_TRUE(s->controls.empty());  // the first completion sends no list
    EXPECT_EQ(cap.take(), (std::vector<std::string>{"start 0 60 800x600"}));
    cap.starts[1](CaptureDevice::Info{0, 1600, 600});
    ASSERT_EQ(s->controls.size(), 1u);
    EXPECT_EQ(s->controls[0]["t"], "displays");
    EXPECT_EQ(s->controls[0]["current"], "0");
    EXPECT_FALSE(host.displaySwitching);
    // The shown display is no switch without force; a failed switch elsewhere falls back to the main one.
    host.switchDisplay(0, false);
    EXPECT_TRUE(cap.take().empty());
    host.switchDisplay(2, false);
    cap.starts[2](std::unexpected(Error{"test", 1, "gone"}));
    EXPECT_EQ(cap.take(), (std::vector<std::string>{"start 2 60 800x600", "start 1 60 800x600"}));
}

TEST(Capture, QualityStopAndNotices) {
    CaptureFixture f;
    auto& host = f.start();
    auto s = f.viewer(std::pair{800, 600});
    auto call = f.add(Mode::call);
    auto& cap = f.running();
    host.setQuality("cinema");
    EXPECT_EQ(host.quality, "balanced");
    host.setQuality("balanced");  // same sizes and rate: the senders again, the capture untouched
    EXPECT_EQ(s->presetsApplied.size(), 1u);
    EXPECT_TRUE(call->presetsApplied.empty());
    EXPECT_TRUE(cap.take().empty());
    host.setQuality("quality");
    EXPECT_EQ(cap.take(), (std::vector<std::string>{"update 30 1 800x600"}));

    // Notices go to connected watching sessions; "video-p3" only where the viewer shows wide colour.
    auto quiet = f.viewer(std::pair{800, 600});
    quiet->connected = false;
    s->wideVideo = true;
    for (auto& one : host.sessions) recorded(one).controls.clear();
    cap.onEncoderLimit(true);
    cap.onWideFrames(true);
    EXPECT_EQ(s->controls.back(), (Json{{"t", "video-p3"}, {"on", true}}));
    EXPECT_EQ(s->controls[s->controls.size() - 2], (Json{{"t", "video-limit"}, {"on", true}}));
    EXPECT_TRUE(quiet->controls.empty());
    EXPECT_TRUE(call->controls.empty());
    EXPECT_EQ(host.capturedChanges(*s), 7);
    EXPECT_EQ(host.framesHanded(*s), 5);

    // With a screen session left nothing stops; with only the call left the capture goes.
    host.setSessions({s, call});
    EXPECT_TRUE(host.capturer);
    host.setSessions({call});
    EXPECT_FALSE(host.capturer);
    EXPECT_EQ(cap.take().back(), "stop");
    // A notice of the capture that is gone is dropped.
    s->controls.clear();
    cap.onEncoderLimit(false);
    EXPECT_TRUE(host.videoLimited);
}

// Virtual monitors made up by the test: at most two, each up at once or after some tries.
struct FakeMonitors : VirtualMonitors {
    std::vector<std::uint32_t> ids;
    std::map<std::uint32_t, const ControlledSession*> owners;
    std::vector<std::string> added;
    bool available = true, ready = true;
    std::uint32_t next = 10;
    bool isAvailable() const override { return available; }
    std::vector<std::uint32_t> monitors() const override { return ids; }
    std::pair<double, double> largestSize() const override { return {8192, 8192}; }
    std::optional<std::uint32_t> add(double w, double h, bool hiDPI, const ControlledSession* owner, int rate) override {
        added.push_back(fmt::format("{}x{} {} {}", w, h, hiDPI, rate));
        ids.push_back(next);
        owners[next] = owner;
        return next++;
    }
    bool removeOwned(std::uint32_t id, const ControlledSession* owner, const ControlledSession* windowOwner) override {
        auto it = owners.find(id);
        if (it == owners.end() || (it->second != owner && it->second != windowOwner)) return false;
        owners.erase(it);
        std::erase(ids, id);
        return true;
    }
    bool isReady(std::uint32_t) const override { return ready; }
};

TEST(Capture, VirtualMonitorsAddedAndRemoved) {
    CaptureFixture f;
    auto monitors = std::make_shared<FakeMonitors>();
    f.services.virtualMonitors = monitors;
    auto& host = f.start();
    auto s = f.viewer(std::pair{800, 600}, 120);
    auto other = f.viewer(std::pair{800, 600});
    auto& cap = f.running();
    auto last = [&] { return s->controls.empty() ? Json() : s->controls.back(); };
    const Json unavailable{{"t", "virtual-display"}, {"error", "unavailable"}};
    // Sizes as the viewer sends them: two numbers or words give the default; bad numbers are refused.
    const std::pair<Json, std::string> sizes[] = {
        {Json::array({1920, 1080, 1}), "1920x1080 false 120"},
        {Json::array({1920, 1080}), "2560x1440 true 120"},
    };
    for (auto& [size, made] : sizes) {
        host.handleVirtualDisplay({{"t", "virtual-display"}, {"op", "add"}, {"size", size}}, s);
        EXPECT_EQ(monitors->added.back(), made);
    }
    // A third is refused, as are sizes that are no screen (nothing is added).
    for (const Json& size : {Json::array({1920, 1080, 1}), Json::array({0, 1080, 1}), Json::array({-5, 10, 2}),
                             Json::array({5000, 3000, 2}), Json::array({1e300 * 10, 10, 1})}) {
        s->controls.clear();
        host.handleVirtualDisplay({{"t", "virtual-display"}, {"op", "add"}, {"size", size}}, s);
        EXPECT_EQ(last(), unavailable) << size.dump();
    }
    EXPECT_EQ(monitors->added.size(), 2u);
    // Not active yet: tried every 0.1 s; active and ready: the capture shows it.
    f.displays = {1, 2, 10};
    cap.take();
    f.clock.advance(std::chrono::milliseconds(100));
    f.clock.runUntilIdle();
    auto ops = cap.take();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front(), "start 10 60 800x600");

    // Removing: only the session that added it, and only a decimal display.
    host.handleVirtualDisplay({{"t", "virtual-display"}, {"op", "remove"}, {"display", "10"}}, other);
    host.handleVirtualDisplay({{"t", "virtual-display"}, {"op", "remove"}, {"display", 10}}, s);
    host.handleVirtualDisplay({{"t", "virtual-display"}, {"op", "remove"}, {"display", "1O"}}, s);
    EXPECT_EQ(monitors->ids.size(), 2u);
    host.handleVirtualDisplay({{"t", "virtual-display"}, {"op", "remove"}, {"display", "10"}}, s);
    EXPECT_EQ(monitors->ids, std::vector<std::uint32_t>{11});
    // Without control nothing happens at all.
    s->allowControl = false;
    s->controls.clear();
    host.handleVirtualDisplay({{"t", "virtual-display"}, {"op", "add"}}, s);
    EXPECT_TRUE(s->controls.empty());
    // No virtual monitors on this display server: every add answers "unavailable".
    monitors->available = false;
    s->allowControl = true;
    host.handleVirtualDisplay({{"t", "virtual-display"}, {"op", "add"}}, s);
    EXPECT_EQ(last(), unavailable);
}

TEST(Capture, DisplayBookkeepingAndExtraWindows) {
    CaptureFixture f;
    auto monitors = std::make_shared<FakeMonitors>();
    f.services.virtualMonitors = monitors;
    f.displays = {1, 2, 3};
    Json shown = Json::array({Json{{"id", "1"}}});
    f.services.displayList = [&shown] { return shown; };
    auto& host = f.start();
    auto main = f.viewer(std::pair{800, 600});
    auto& cap = f.running();
    auto extra = f.add(Mode::screen);
    extra->extraOf = main;
    // The display each session watches: its own while that is active, all displays only with two or more.
    const std::pair<std::optional<std::uint32_t>, std::uint32_t> cases[] = {
        {std::nullopt, 1}, {2u, 2}, {9u, 1}, {0u, 0},
    };
    for (auto [own, watched] : cases) {
        extra->ownDisplay = own;
        EXPECT_EQ(host.sessionDisplays({main, extra}), (std::vector<std::uint32_t>{1, watched}));
    }
    f.displays = {1};
    EXPECT_EQ(host.sessionDisplays({extra}), std::vector<std::uint32_t>{1});
    f.displays = {1, 2, 3};
    extra->ownDisplay.reset();

    // An extra window takes an active display of its own; 0 or an unplugged one changes nothing.
    extra->controls.clear();
    cap.take();
    EXPECT_FALSE(host.extraWindowShows(extra, 0));
    EXPECT_FALSE(host.extraWindowShows(extra, 7));
    EXPECT_FALSE(extra->ownDisplay);
    EXPECT_TRUE(extra->controls.empty());
    EXPECT_TRUE(host.extraWindowShows(extra, 3));
    EXPECT_EQ(extra->ownDisplay, 3u);
    EXPECT_TRUE(extra->ownDisplayChosen);
    ASSERT_FALSE(extra->controls.empty());
    EXPECT_EQ(extra->controls.back()["t"], "displays");
    EXPECT_EQ(extra->controls.back()["current"], "3");
    EXPECT_TRUE(cap.take().empty());  // the main capture stays on its display

    // Changed modes and virtual monitors, in the order asked; the list marks them.
    host.originalModes[3] = "1920x1080";
    monitors->ids = {3};
    EXPECT_EQ(host.displaysWithChangedMode({3, 2, 1, 3}), (std::vector<std::uint32_t>{3, 3}));
    EXPECT_EQ(host.virtualMonitorIDs({2, 1, 3}), std::vector<std::uint32_t>{3});
    shown = Json::array({Json{{"id", "1"}}, Json{{"id", "3"}}, Json{{"id", "x"}}});
    host.sendDisplays(main);
    auto& list = main->controls.back();
    EXPECT_EQ(list["list"][0]["changed"], false);
    EXPECT_EQ(list["list"][1]["changed"], true);
    EXPECT_EQ(list["list"][2]["changed"], false);
    EXPECT_FALSE(list["list"][0].contains("virtual"));
    EXPECT_EQ(list["list"][1]["virtual"], true);
    EXPECT_EQ(list["virtual"], true);  // one more may be added
    monitors->ids = {3, 4};
    host.sendDisplays(main);
    EXPECT_EQ(main->controls.back()["virtual"], false);

    // The colour mode reaches the capture; only a change restarts it.
    host.setColorMode("gray");
    EXPECT_EQ(cap.colorMode, "gray");
    EXPECT_EQ(host.colorMode, "gray");
    auto ops = cap.take();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back(), "restart 1 60 800x600");
    host.setColorMode("gray");
    EXPECT_TRUE(cap.take().empty());

    // Strips are read only when every viewer takes two or more.
    main->viewerVideoStrips = 4;
    extra->viewerVideoStrips = 1;
    host.updateStripsRead();
    EXPECT_FALSE(cap.stripsRead);
    host.setSessions({main});
    host.updateStripsRead();
    EXPECT_TRUE(cap.stripsRead);
}

}  // namespace
}  // namespace kn::testing

// --- the program's capture device on a private X server ---

namespace kn::testing {
namespace {

TEST(ScreenCaptureDevice, AcceptedScreenSessionGetsFrames) {
    Xvfb x(640, 400);
    if (!x.ok()) GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", x.display().c_str(), 1);
    display::forgetCachedMonitors();
    {
        ControllerFixture f;
        std::atomic<int> frames = 0;
        std::atomic<int> width = 0;
        f.services.makeCapturer = [&](std::shared_ptr<webrtc::VideoSource>) {
            return makeScreenCaptureDevice(ScreenCapturer::make([&](const webrtc::VideoFrame& frame) {
                ++frames;
                width = frame.width;
            }));
        };
        auto& host = f.start();
        auto s = std::make_shared<RecordingSession>("s1", TechnicianIdentity{}, Mode::screen, true);
        s->facts.viewSizeReported = true;
        s->facts.viewSize = std::pair{640, 400};
        host.setSessions({s});
        std::optional<std::optional<Error>> outcome;
        host.startCapturing()->await([&](std::optional<Error> e) { outcome = e; });
        for (int i = 0; i < 200 && (!outcome || frames == 0); ++i) f.clock.advance(std::chrono::milliseconds(20));
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(*outcome) << (*outcome)->message;
        EXPECT_EQ(host.displayID, display::mainDisplayID());
        EXPECT_GT(frames, 0);
        EXPECT_EQ(width, 640);
        // The last screen session leaving stops the capture.
        host.setSessions({});
        EXPECT_FALSE(host.capturer);
        f.clock.advance(std::chrono::milliseconds(200));
    }
    unsetenv("DISPLAY");
    display::forgetCachedMonitors();
}

}  // namespace
}  // namespace kn::testing

namespace kn::testing {
namespace {

TEST(SystemPermissions, PollPeriods) {
    struct Case {
        bool screen, input, background;
        double period;
    } cases[] = {{true, true, false, 30}, {true, false, false, 2}, {false, true, false, 2}, {false, false, false, 2},
                 {true, true, true, 60}, {false, false, true, 60}};
    for (auto& c : cases)
        EXPECT_EQ(HostController::permissionPollPeriod(c.screen, c.input, c.background), c.period)
            << c.screen << c.input << c.background;
}

// The poll settles at 30 s, drops back to 2 s when XTEST goes, and restarts the capture (forced, on its
// display) once the screen can be read again; the live check runs at most every 5 s, only for a screen.
TEST(SystemPermissions, ThePollFollowsTheDisplay) {
    CaptureFixture f;
    bool screen = true, input = true;
    int probes = 0;
    f.services.screenCaptureWorks = [&] { return screen; };
    f.services.inputCanBePosted = [&] { return input; };
    f.services.probeScreenAccess = [&](std::function<void(bool)> answer) {
        ++probes;
        answer(false);
    };
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view line) {
        if (line.find("Screen Recording") != std::string_view::npos) lines.emplace_back(line);
    });
    auto& host = f.start();
    f.clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(host.permissionPeriod, 30);
    input = false;
    f.clock.advance(std::chrono::seconds(30));
    EXPECT_FALSE(host.hasAccessibilityPermission);
    EXPECT_EQ(host.permissionPeriod, 2);
    input = true;

    // Without a screen session no live check runs.
    screen = false;
    f.clock.advance(std::chrono::seconds(2));
    EXPECT_FALSE(host.hasScreenPermission);
    EXPECT_EQ(probes, 0);
    f.viewer(std::pair{800, 600});
    auto& cap = f.running();
    for (int i = 0; i < 5; ++i) f.clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(probes, 2);  // at 2 s and again more than 5 s later, not at every tick
    EXPECT_TRUE(lines.empty());

    screen = true;
    f.clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(host.hasScreenPermission);
    EXPECT_FALSE(host.screenCheckFailed);
    EXPECT_EQ(lines, std::vector<std::string>{"Kestrelon host: Screen Recording allowed, restarting capture"});
    f.clock.runUntilIdle();
    auto ops = cap.take();
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front().rfind("start 1 ", 0), 0u) << ops.front();  // the same display, started anew

    host.setInBackground(true);
    EXPECT_EQ(host.permissionPeriod, 60);
    log::setObserver(nullptr);
}

TEST(SystemPermissions, AskingLooksAgain) {
    ControllerFixture f;
    bool screen = false;
    f.services.screenCaptureWorks = [&] { return screen; };
    auto& host = f.start();
    EXPECT_FALSE(host.hasScreenPermission);
    screen = true;
    host.askPermission(HostController::Permission::screen);
    f.clock.runUntilIdle();
    EXPECT_TRUE(host.hasScreenPermission);
    EXPECT_FALSE(host.checkingPermissions);
    EXPECT_TRUE(host.recheckOnReturn);
    EXPECT_TRUE(host.hasFullDiskAccess);
    // Coming back with the screen still refused rechecks once and clears the mark.
    screen = false;
    host.setHasScreenPermission(false);
    host.appBecameActive();
    f.clock.runUntilIdle();
    EXPECT_FALSE(host.recheckOnReturn);
    EXPECT_TRUE(host.screenCheckFailed);
}

}  // namespace
}  // namespace kn::testing
