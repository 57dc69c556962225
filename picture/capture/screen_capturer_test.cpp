#include "picture/capture/screen_capturer.h"

#include <gtest/gtest.h>

#include <cmath>

#include <lcms2.h>

#include "platform/color/icc_profile.h"
#include "platform/log/log.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

struct Pushed {
    double time;
    webrtc::VideoFrame frame;
};

display::Monitor fakeMonitor(display::DisplayID id, int x, int width, int height) {
    return display::Monitor{id, "fake", display::Rect{double(x), 0, double(width), double(height)}, width, height, x == 0};
}

// A capturer on a synthetic screen under the manual clock, recording every frame it pushes.
class CapturerFixture : public ::testing::Test {
protected:
    dispatch::ManualClock clock;
    std::shared_ptr<capture::SyntheticSource> screen = std::make_shared<capture::SyntheticSource>(320, 200);
    std::vector<Pushed> pushed;
    int contentCalls = 0;
    std::optional<Error> contentError;
    int failingCalls = 1000;  // calls that answer contentError
    bool noDisplays = false;
    std::shared_ptr<ScreenCapturer> capturer = ScreenCapturer::make(
        [this](const webrtc::VideoFrame& f) { pushed.push_back({seconds(), f}); },
        [this]() -> Result<ScreenCapturer::Content> {
            ++contentCalls;
            if (contentError && contentCalls <= failingCalls) return std::unexpected(*contentError);
            if (noDisplays) return ScreenCapturer::Content{screen, {}};
            return ScreenCapturer::Content{screen, {fakeMonitor(7, 0, 320, 200)}};
        });

    double seconds() const { return std::chrono::duration<double>(clock.now().time_since_epoch()).count(); }

    Result<ScreenCapturer::Info> start(std::optional<display::DisplayID> id = 7) {
        std::optional<Result<ScreenCapturer::Info>> answer;
        capturer->enqueueOperation([&](ScreenCapturer::Completion done) {
            capturer->captureDisplay(id, [] { return ScreenCapturer::Parameters{30, 320, 200}; },
                                     [&, done = std::move(done)](Result<ScreenCapturer::Info> r) mutable {
                                         answer = std::move(r);
                                         done();
                                     });
        });
        for (int i = 0; i < 100 && !answer; ++i) clock.advance(100ms);
        return answer.value_or(std::unexpected(Error{"test", 0, "no answer", 0}));
    }

    int pushesBetween(double from, double to) const {
        int n = 0;
        for (auto& p : pushed) n += p.time > from && p.time <= to;
        return n;
    }
};

// Info operations run in the chain in order: the second waits for the first, each answer is its own
// (a failure only reaches its own caller), and the chain goes on after a failure.
TEST_F(CapturerFixture, InfoOperationsRunInOrderWithTheirOwnAnswers) {
    std::vector<std::string> order;
    std::vector<Result<ScreenCapturer::Info>> answers;
    ScreenCapturer::InfoCompletion held;
    capturer->enqueueInfoOperation([&](ScreenCapturer::InfoCompletion done) {
        order.push_back("first begins");
        held = std::move(done);  // still running
    }, [&](Result<ScreenCapturer::Info> r) { answers.push_back(std::move(r)); });
    capturer->enqueueInfoOperation([&](ScreenCapturer::InfoCompletion done) {
        order.push_back("second begins");
        done(std::unexpected(Error{"test", 1, "refused", 0}));
    }, [&](Result<ScreenCapturer::Info> r) { answers.push_back(std::move(r)); });
    capturer->enqueueOperation([&](ScreenCapturer::Completion done) {
        order.push_back("third begins");
        done();
    });
    clock.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"first begins"}));
    held(ScreenCapturer::Info{7, 320, 200});
    clock.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"first begins", "second begins", "third begins"}));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], (ScreenCapturer::Info{7, 320, 200}));
    EXPECT_FALSE(answers[1]);
}

TEST_F(CapturerFixture, StillScreenRepeatsForTwoSecondsThenStops) {
    screen->fill({0, 0, 320, 200}, 0x336699);
    auto info = start();
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(*info, (ScreenCapturer::Info{7, 320, 200}));
    ASSERT_FALSE(pushed.empty());
    double first = pushed.front().time;
    for (int i = 0; i < 400; ++i) clock.advance(10ms);
    // Within the first second after the fresh frame about every tick (0.04 s), in the second about every
    // 0.2 s, and none after that.
    EXPECT_GE(pushesBetween(first, first + 1), 20);
    int second = pushesBetween(first + 1, first + 2.05);
    EXPECT_GE(second, 3);
    EXPECT_LE(second, 6);
    EXPECT_EQ(pushesBetween(first + 2.1, first + 10), 0);
    EXPECT_TRUE(ScreenCapturer::repeatedBuffer(capturer.get()));
    // A viewer that needs pictures now gets repeats again.
    capturer->pushFrames();
    double asked = seconds();
    for (int i = 0; i < 50; ++i) clock.advance(10ms);
    EXPECT_GE(pushesBetween(asked, asked + 0.5), 10);
    // A fresh frame clears the repeat registry entry and carries its capture time.
    screen->fill({10, 10, 64, 64}, 0xFFFFFF);
    clock.advance(40ms);
    EXPECT_FALSE(ScreenCapturer::repeatedBuffer(capturer.get()));
    auto& last = pushed.back().frame;
    EXPECT_EQ(last.captureTimeNs, std::int64_t(std::llround(pushed.back().time * 1e9)));
    EXPECT_EQ(last.rotation, 0);
    ASSERT_TRUE(last.colorSpace);
    EXPECT_EQ(last.colorSpace->range, webrtc::ColorSpace::Range::full);
    EXPECT_EQ(capturer->captureInfo(), "Video: sRGB (transfer IEC_sRGB), sent as sRGB");
}

TEST_F(CapturerFixture, AppleSiliconTimings) {
    capturer->appleSilicon = true;
    ASSERT_TRUE(start());
    double first = pushed.front().time;
    for (int i = 0; i < 1400; ++i) clock.advance(10ms);
    // About every 0.05 s for a second, then every 0.2 to 0.25 s up to 10 s, then every 2 s.
    EXPECT_GE(pushesBetween(first, first + 1), 15);
    int middle = pushesBetween(first + 2, first + 9);
    EXPECT_GE(middle, 25);
    EXPECT_LE(middle, 36);
    int late = pushesBetween(first + 10.5, first + 14);
    EXPECT_GE(late, 1);
    EXPECT_LE(late, 2);
}

TEST_F(CapturerFixture, OnlyTheChangedAreaCountsAsActivity) {
    ASSERT_TRUE(start());
    clock.advance(100ms);
    auto before = capturer->activity();
    screen->fill({100, 50, 64, 64}, 0xFF0000);
    clock.advance(40ms);
    auto after = capturer->activity();
    EXPECT_EQ(after.frames, before.frames + 1);
    EXPECT_NEAR(after.area - before.area, 64.0 * 64 / (320 * 200), 1e-9);
    // The picture shows the change.
    auto& frame = pushed.back().frame;
    EXPECT_EQ(frame.i420[60 * 320 + 110], 54);  // full-range BT.709 luma of pure red
}

TEST_F(CapturerFixture, HidingShowsBlackAtOnceAndShowingRestores) {
    screen->fill({0, 0, 320, 200}, 0xFFFFFF);
    ASSERT_TRUE(start());
    clock.advance(100ms);
    ASSERT_EQ(pushed.back().frame.i420[0], 255);
    capturer->setHidden(true);
    clock.runUntilIdle();
    EXPECT_EQ(pushed.back().frame.i420[0], 0);
    screen->fill({0, 0, 320, 200}, 0x808080);  // changes while hidden are kept aside
    clock.advance(300ms);
    EXPECT_EQ(pushed.back().frame.i420[0], 0);
    capturer->setHidden(false);
    clock.runUntilIdle();
    EXPECT_EQ(pushed.back().frame.i420[0], 128);  // the kept frame, at once
    // Not wanted: nothing goes out; wanted again: the newest kept frame at once.
    capturer->setVideoWanted(false);
    clock.runUntilIdle();
    std::size_t count = pushed.size();
    screen->fill({0, 0, 320, 200}, 0x000000);
    clock.advance(500ms);
    EXPECT_EQ(pushed.size(), count);
    capturer->setVideoWanted(true);
    clock.runUntilIdle();
    ASSERT_GT(pushed.size(), count);
    EXPECT_EQ(pushed.back().frame.i420[0], 0);
}

TEST_F(CapturerFixture, HidingBeforeAnyFrame) {
    capturer->setHidden(true);
    clock.runUntilIdle();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].frame.width, 1280);  // the initial frame size
    capturer->setHidden(false);
    clock.runUntilIdle();
    EXPECT_EQ(pushed.size(), 1u);
    std::optional<PixelBufferRef> last;
    capturer->withLastPicture([&](PixelBufferRef p) { last = p; });
    clock.runUntilIdle();
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, nullptr);
}

TEST_F(CapturerFixture, RefusalIsRetriedThreeTimesThenThrown) {
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view line) { lines.emplace_back(line); });
    contentError = Error{kCaptureStreamErrorDomain, kRefusedWhileAllowed, "refused", 0};
    capturer->recordingPreflight = [] { return true; };
    capturer->retriesRefusal = true;
    auto result = start();
    log::setObserver(nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, kRefusedWhileAllowed);
    EXPECT_EQ(contentCalls, 4);
    std::vector<std::string> retries;
    for (auto& l : lines)
        if (l.find("refused the screen's recording") != std::string::npos) retries.push_back(l.substr(l.size() - 3));
    EXPECT_EQ(retries, (std::vector<std::string>{"(1)", "(2)", "(3)"}));
}

TEST_F(CapturerFixture, RefusalWithoutRetriesOrPermissionIsFinal) {
    contentError = Error{kCaptureStreamErrorDomain, kRefusedWhileAllowed, "refused", 0};
    capturer->recordingPreflight = [] { return false; };
    capturer->retriesRefusal = true;
    if (!ScreenCapturer::screenRecordingSeen()) {
        EXPECT_FALSE(start());
        EXPECT_EQ(contentCalls, 1);
    }
    capturer->recordingPreflight = [] { return true; };
    capturer->retriesRefusal = false;
    contentCalls = 0;
    EXPECT_FALSE(start());
    EXPECT_EQ(contentCalls, 1);
    // A retry that the source answers starts the capture.
    capturer->retriesRefusal = true;
    contentCalls = 0;
    failingCalls = 1;
    EXPECT_TRUE(start());
    EXPECT_EQ(contentCalls, 2);
}

TEST_F(CapturerFixture, DisplayStreamPathCountsItsFramesAndFallsBackToTheCaptureStreams) {
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view line) { lines.emplace_back(line); });
    detailedLogging = true;
    std::vector<std::pair<std::int64_t, double>> noted;
    ScreenCapturer::setCaptureTimeNote([&](std::int64_t ns, double shown) { noted.emplace_back(ns, shown); });
    capturer->captureDisplayStream = true;
    ASSERT_FALSE(capturer->usesScreenCaptureKit());
    auto info = start();
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (ScreenCapturer::Info{7, 320, 200}));
    EXPECT_TRUE(capturer->onDisplayStreams());
    EXPECT_FALSE(ScreenCapturer::displayStreamFailedAt());
    // Fresh frames are noted for the sound-to-picture sync with their display time; repeats are not.
    ASSERT_FALSE(noted.empty());
    EXPECT_EQ(noted.back().first, std::int64_t(std::llround(noted.back().second * 1e9)));
    std::size_t fresh = noted.size();
    clock.advance(500ms);
    EXPECT_EQ(noted.size(), fresh);
    // Thirty seconds of changes give one statistics line, then the counters start again.
    for (int i = 0; i < 31; ++i) {
        screen->fill({i, 0, 20, 20}, 0x102030 + i);
        clock.advance(1s);
    }
    auto stats = capturer->streamStats();
    EXPECT_LT(stats.frames, 5);
    int statLines = 0;
    for (auto& l : lines)
        if (l.find("display stream, ") != std::string::npos && l.find(" copied, the rest as captured), hidden windows 0.0 ms (drawn again for 0)") != std::string::npos)
            ++statLines;
    EXPECT_EQ(statLines, 1);
    // No display listed: the display stream cannot start, the capture streams wait for one, waking the
    // displays before each look, and the failure is remembered.
    capturer->enqueueOperation([&](auto done) { capturer->stopCapture(std::move(done)); });
    clock.runUntilIdle();
    int wakes = 0;
    capturer->declareUserActivity = [&] { ++wakes; };
    contentError = Error{"test", 9, "nothing listed", 0};
    failingCalls = 1;
    contentCalls = 0;
    auto fellBack = start();
    EXPECT_TRUE(fellBack);
    EXPECT_FALSE(capturer->onDisplayStreams());
    EXPECT_TRUE(ScreenCapturer::displayStreamFailedAt());
    // The capture streams' listing is kept for the screen codec's capture.
    auto listed = ScreenCapturer::lastContent();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->first.displays.size(), 1u);
    EXPECT_FALSE(listed->first.source) << "the kept listing holds no display connection";
    EXPECT_EQ(wakes, 0);  // the listing had a display at once
    ScreenCapturer::setCaptureTimeNote({});
    detailedLogging = false;
    log::setObserver(nullptr);
}

TEST_F(CapturerFixture, SoundRunsWithTheCaptureStreamsWhileItIsWanted) {
    int opens = 0, closes = 0;
    capture::SoundMonitor::Handler handler;
    capturer->openSound = [&](capture::SoundMonitor::Handler h) -> Result<ScreenCapturer::SoundHandle> {
        ++opens;
        handler = std::move(h);
        return ScreenCapturer::SoundHandle(new int(0), [&](void* p) {
            ++closes;
            delete static_cast<int*>(p);
        });
    };
    std::vector<std::size_t> heard;
    capturer->onAudio = [&](capture::SoundBuffer b) { heard.push_back(b.frames()); };
    ASSERT_TRUE(start());
    EXPECT_EQ(opens, 0) << "no sound unless asked for";
    capturer->captureAudio = true;
    capturer->enqueueOperation([&](auto done) { capturer->updateConfiguration(30, 7, 320, 200, std::move(done)); });
    clock.runUntilIdle();
    ASSERT_EQ(opens, 1);
    handler(capture::SoundBuffer{std::vector<std::int16_t>(960)});
    EXPECT_EQ(heard, std::vector<std::size_t>{480});
    // Switched off, buffers still on their way are not handed on; the next update closes the sound.
    capturer->captureAudio = false;
    handler(capture::SoundBuffer{std::vector<std::int16_t>(960)});
    EXPECT_EQ(heard.size(), 1u);
    capturer->enqueueOperation([&](auto done) { capturer->updateConfiguration(30, 7, 320, 200, std::move(done)); });
    clock.runUntilIdle();
    EXPECT_EQ(closes, 1);
    // A new start with sound opens it again; a stop closes it; display streams carry none.
    capturer->captureAudio = true;
    ASSERT_TRUE(start());
    EXPECT_EQ(opens, 2);
    capturer->enqueueOperation([&](auto done) { capturer->stopCapture(std::move(done)); });
    clock.runUntilIdle();
    EXPECT_EQ(closes, 2);
    capturer->captureDisplayStream = true;
    ASSERT_TRUE(start());
    EXPECT_EQ(opens, 2);
    // A sound server that does not answer is logged once and the picture goes on.
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view line) { lines.emplace_back(line); });
    capturer->captureDisplayStream = false;
    capturer->openSound = [](capture::SoundMonitor::Handler) -> Result<ScreenCapturer::SoundHandle> {
        return std::unexpected(Error{"KestrelonSound", 1, "no server", 0});
    };
    EXPECT_TRUE(start());
    EXPECT_TRUE(start());
    log::setObserver(nullptr);
    int failures = 0;
    for (auto& l : lines) failures += l.find("sound cannot be captured (no server)") != std::string::npos;
    EXPECT_EQ(failures, 1);
}

TEST_F(CapturerFixture, AStartWithoutDisplaysWakesThemBeforeEachLook) {
    int wakes = 0;
    capturer->declareUserActivity = [&] { ++wakes; };
    noDisplays = true;
    EXPECT_FALSE(start());
    EXPECT_EQ(wakes, 8);
}

TEST_F(CapturerFixture, StopUpdateAndRestart) {
    bool stopped = false;
    capturer->enqueueOperation([&](auto done) { capturer->stopCapture([&, done = std::move(done)]() mutable {
                                                    stopped = true;
                                                    done();
                                                }); });
    clock.runUntilIdle();
    EXPECT_TRUE(stopped);  // nothing to stop
    EXPECT_TRUE(capturer->layout().empty());
    bool updated = false;
    capturer->enqueueOperation([&](auto done) {
        capturer->updateConfiguration(30, 7, 160, 100, [&, done = std::move(done)]() mutable {
            updated = true;
            done();
        });
    });
    clock.runUntilIdle();
    EXPECT_TRUE(updated);
    EXPECT_TRUE(pushed.empty());  // nothing ran, nothing started
    ASSERT_TRUE(start());
    clock.advance(100ms);
    // In place: a smaller picture from the same stream.
    capturer->enqueueOperation([&](auto done) { capturer->updateConfiguration(30, 7, 160, 100, std::move(done)); });
    clock.advance(100ms);
    EXPECT_EQ(pushed.back().frame.width, 160);
    capturer->enqueueOperation([&](auto done) { capturer->stopCapture(std::move(done)); });
    clock.runUntilIdle();
    std::size_t count = pushed.size();
    clock.advance(3s);
    EXPECT_EQ(pushed.size(), count);
}

TEST(ScreenCapturerTest, DescribesADisplay) {
    display::Monitor m{42, "DELL U27", display::Rect{1920, 0, 2560, 1440}, 2560, 1440, false};
    auto entry = ScreenCapturer::describeDisplay(m, {{42, "DELL U27"}});
    EXPECT_EQ(entry["id"], "42");
    EXPECT_EQ(entry["width"], 2560);
    EXPECT_EQ(entry["x"], 1920);
    EXPECT_EQ(entry["name"], "DELL U27");
    EXPECT_FALSE(entry.contains("uuid"));
    EXPECT_EQ(ScreenCapturer::describeDisplay(m, {})["name"], "Display");
}

TEST(ScreenCapturerTest, HiddenWindowNumbersAreClamped) {
    ScreenCapturer::addHiddenWindow(-5);
    ScreenCapturer::addHiddenWindow(1LL << 40);
    EXPECT_EQ(ScreenCapturer::hiddenWindowIDs(), (std::set<std::uint32_t>{0, 4294967295u}));
    ScreenCapturer::setHiddenWindowIDs({});
}

// --- against a real X server ---

std::uint32_t pattern(int x, int y) { return std::uint32_t((x * 3) & 0xFF) << 16 | ((y * 2) & 0xFF) << 8 | ((x + y) & 0xFF); }

int lumaOf(std::uint32_t rgb) {
    return int(std::lround(0.2126 * ((rgb >> 16) & 0xFF) + 0.7152 * ((rgb >> 8) & 0xFF) + 0.0722 * (rgb & 0xFF)));
}

class XvfbCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.ok()) GTEST_SKIP() << "no Xvfb";
        setenv("DISPLAY", x.display().c_str(), 1);
        display::forgetCachedMonitors();
        client = std::make_unique<testing::XClient>(x.display());
    }
    void TearDown() override {
        ScreenCapturer::setHiddenWindowIDs({});
        unsetenv("DISPLAY");
        display::forgetCachedMonitors();
    }
    Result<ScreenCapturer::Info> start(display::DisplayID id, double w, double h) {
        std::optional<Result<ScreenCapturer::Info>> answer;
        capturer->enqueueOperation([&](ScreenCapturer::Completion done) {
            capturer->captureDisplay(id, [w, h] { return ScreenCapturer::Parameters{30, w, h}; },
                                     [&, done = std::move(done)](Result<ScreenCapturer::Info> r) mutable {
                                         answer = std::move(r);
                                         done();
                                     });
        });
        for (int i = 0; i < 100 && !answer; ++i) clock.advance(50ms);
        clock.advance(100ms);
        return answer.value_or(std::unexpected(Error{"test", 0, "no answer", 0}));
    }
    void expectPattern(const webrtc::VideoFrame& frame, int fx, int fy, int w, int h, int sx, int sy) {
        for (int y = 0; y < h; y += 9)
            for (int x = 0; x < w; x += 11)
                ASSERT_NEAR(frame.i420[std::size_t(fy + y) * frame.width + fx + x], lumaOf(pattern(sx + x, sy + y)), 1)
                    << x << "," << y;
    }
    testing::Xvfb x{640, 400};
    std::unique_ptr<testing::XClient> client;
    dispatch::ManualClock clock;
    std::vector<webrtc::VideoFrame> pushed;
    std::shared_ptr<ScreenCapturer> capturer =
        ScreenCapturer::make([this](const webrtc::VideoFrame& f) { pushed.push_back(f); });
};

TEST_F(XvfbCapture, PatternArrivesInThePushedFrame) {
    client->window(0, 0, 640, 400, pattern);
    auto info = start(display::mainDisplayID(), 640, 400);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->width, 640);
    ASSERT_FALSE(pushed.empty());
    expectPattern(pushed.back(), 0, 0, 640, 400, 0, 0);
}

TEST_F(XvfbCapture, TwoMonitorsCombined) {
    ASSERT_TRUE(x.setMonitors("320x400+0+0", "320x400+320+0"));
    display::forgetCachedMonitors();
    client->window(0, 0, 640, 400, pattern);
    capturer->pixelScale = 1;
    auto info = start(0, 640, 400);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(*info, (ScreenCapturer::Info{0, 640, 400}));
    EXPECT_EQ(capturer->layout().size(), 2u);
    ASSERT_FALSE(pushed.empty());
    EXPECT_EQ(pushed.back().width, 640);
    expectPattern(pushed.back(), 0, 0, 640, 400, 0, 0);
}

TEST_F(XvfbCapture, RegisteredWindowIsLeftOut) {
    auto below = client->window(0, 0, 640, 400, pattern);
    auto cover = client->window(100, 100, 200, 150, [](int, int) { return 0x00FF00u; });
    ScreenCapturer::addHiddenWindow(cover);
    auto info = start(display::mainDisplayID(), 640, 400);
    ASSERT_TRUE(info);
    // Redirection gives each window a fresh pixmap and an Expose; the client draws again.
    client->paint(below, 640, 400, pattern);
    client->paint(cover, 200, 150, [](int, int) { return 0x00FF00u; });
    clock.advance(100ms);
    expectPattern(pushed.back(), 100, 100, 200, 150, 100, 100);
}

TEST_F(XvfbCapture, ServerGoneStopsTheCapture) {
    std::optional<Error> stopped;
    capturer->onStop = [&](std::optional<Error> error) { stopped = error; };
    ASSERT_TRUE(start(display::mainDisplayID(), 640, 400));
    client.reset();
    x.stop();
    for (int i = 0; i < 20 && !stopped; ++i) clock.advance(50ms);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->code, capture::kSourceGone);
}

// A wide-gamut display profile (Display P3 primaries, sRGB curve), as a desktop would publish it.
std::vector<std::uint8_t> displayP3Profile() {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

TEST_F(XvfbCapture, DisplayProfileIsMatchedToSrgb) {
    auto profile = displayP3Profile();
    client->setRootProperty("_ICC_PROFILE", profile);
    client->window(0, 0, 640, 400, [](int, int) { return 0xC86432u; });  // (200, 100, 50)
    ASSERT_TRUE(start(display::mainDisplayID(), 640, 400));
    std::uint8_t pixel[4] = {50, 100, 200, 255};
    color::ProfileReader::converter(profile)->convert(pixel, 4, pixel, 4, 1, 1);
    int expected = lumaOf(std::uint32_t(pixel[2]) << 16 | std::uint32_t(pixel[1]) << 8 | pixel[0]);
    EXPECT_NE(expected, lumaOf(0xC86432u));
    EXPECT_NEAR(pushed.back().i420[100 * 640 + 100], expected, 1);
}

}  // namespace
}  // namespace kn
