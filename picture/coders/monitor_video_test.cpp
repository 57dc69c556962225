#include "picture/coders/monitor_video.h"

#include <gtest/gtest.h>

#include <mutex>

#include <cstdlib>

#include "platform/display/display.h"
#include "platform/log/log.h"
#include "testing/main_loop.h"
#include "testing/xvfb.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

// Captures that record what the video asks of them; a start waits until the test answers it.
struct Captures {
    struct Fake : MonitorVideo::Capture {
        Captures* owner;
        explicit Fake(Captures* o) : owner(o) {}
        void takeSettings(const MonitorVideo::Settings& s) override { owner->taken.push_back(s); }
        void start(std::uint32_t display, const MonitorVideo::Settings&, std::function<void(Result<MonitorVideo::Info>)> answer) override {
            owner->calls.push_back("start " + std::to_string(display));
            owner->answers.push_back(std::move(answer));
        }
        void applySize(std::uint32_t display, const MonitorVideo::Settings&) override {
            owner->calls.push_back("size " + std::to_string(display));
        }
        void restart(std::uint32_t display, const MonitorVideo::Settings&) override {
            owner->calls.push_back("restart " + std::to_string(display));
        }
        void stop() override { owner->calls.push_back("stop"); }
        void setHidden(bool hidden) override { owner->calls.push_back(hidden ? "hidden" : "shown"); }
        void setVideoWanted(bool wanted) override { owner->calls.push_back(wanted ? "wanted" : "paused"); }
        void deliverForASecond() override { owner->calls.push_back("push"); }
    };
    std::vector<std::string> calls;
    std::vector<MonitorVideo::Settings> taken;
    std::vector<std::function<void(Result<MonitorVideo::Info>)>> answers;
    std::vector<std::uint32_t> active{1, 2};
    Fake* last = nullptr;
    int made = 0;

    MonitorVideo::Environment environment() {
        return {[this](std::shared_ptr<webrtc::VideoSource>) -> std::unique_ptr<MonitorVideo::Capture> {
                    ++made;
                    auto fake = std::make_unique<Fake>(this);
                    last = fake.get();
                    return fake;
                },
                [this] { return active; }};
    }
    void answer(Result<MonitorVideo::Info> result) {
        auto a = std::move(answers.front());
        answers.erase(answers.begin());
        a(std::move(result));
    }
};

struct MonitorLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    MonitorLines() {
        log::setObserver([this](std::string_view l) {
            std::lock_guard guard(mutex);
            lines.emplace_back(l);
        });
    }
    ~MonitorLines() { log::setObserver(nullptr); }
    bool has(const std::string& text) {
        std::lock_guard guard(mutex);
        return std::ranges::any_of(lines, [&](auto& l) { return l.find(text) != std::string::npos; });
    }
};

MonitorVideo::Settings basic() {
    MonitorVideo::Settings s;
    s.maxSize = {1920, 1080};
    s.fps = 30;
    return s;
}

struct Fixture {
    dispatch::ManualClock clock;
    Captures captures;
    std::optional<MonitorVideo::Settings> settings = basic();
    std::shared_ptr<MonitorVideo> video = MonitorVideo::make(false, captures.environment());
    Fixture() {
        video->settings = [this] { return settings; };
        video->fallbackDisplay = [] { return 1u; };
    }
    void run() { clock.runUntilIdle(); }
};

MonitorVideo::Info info(std::uint32_t display) { return {display, 1920, 1080}; }

TEST(MonitorVideoTest, SixFailedStartsGiveUpAfterWaitsOfHalfASecondMore) {
    Fixture f;
    MonitorLines lines;
    f.video->show(2);
    ASSERT_EQ(f.captures.calls, (std::vector<std::string>{"start 2"}));
    EXPECT_TRUE(lines.has("Kestrelon host: window for another monitor: its own video of display 2"));
    const double waits[] = {0.5, 1, 1.5, 2, 2.5};
    for (double wait : waits) {
        f.captures.answer(failure("The display did not answer."));
        f.run();
        EXPECT_FALSE(f.video->displayID());
        const auto before = f.captures.calls.size();
        f.clock.advance(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(wait - 0.01)));
        EXPECT_EQ(f.captures.calls.size(), before) << "too early at " << wait;
        f.clock.advance(10ms);
        ASSERT_EQ(f.captures.calls.size(), before + 1) << wait;
        EXPECT_EQ(f.captures.calls.back(), "start 2");
    }
    EXPECT_TRUE(lines.has("Kestrelon host: window for another monitor: its video of display 2 didn't start: The display did not answer."));
    f.captures.answer(failure("The display did not answer."));
    f.run();
    EXPECT_TRUE(lines.has("Kestrelon host: window for another monitor: its video stopped after 5 tries"));
    EXPECT_TRUE(lines.has("Kestrelon host: window for another monitor: its own video stopped"));
    EXPECT_EQ(f.captures.calls.back(), "stop");
    EXPECT_TRUE(f.video->gaveUp());
    EXPECT_FALSE(f.video->running());
    EXPECT_EQ(f.video->failures(), 0);
    f.clock.advance(5s);
    EXPECT_EQ(f.captures.calls.back(), "stop") << "no retry after giving up";

    // The next start tries again from the beginning.
    f.video->show(2);
    EXPECT_FALSE(f.video->gaveUp());
    EXPECT_EQ(f.captures.made, 2);
}

TEST(MonitorVideoTest, AnotherDisplayDuringAStartFollowsOnceItStarted) {
    Fixture f;
    MonitorLines lines;
    int startedCount = 0;
    f.video->onStarted = [&](const MonitorVideo::Info&) { ++startedCount; };
    f.video->show(1);
    f.video->show(2);  // during the start: only the target changes
    EXPECT_EQ(f.captures.calls, (std::vector<std::string>{"start 1"}));
    f.captures.answer(info(1));
    EXPECT_TRUE(lines.has("Kestrelon host: window for another monitor: video of display 1 at 1920x1080"));
    EXPECT_EQ(startedCount, 1);
    EXPECT_EQ(f.captures.calls, (std::vector<std::string>{"start 1", "start 2"}));
    f.captures.answer(info(2));
    EXPECT_EQ(f.video->displayID(), 2u);
    EXPECT_EQ(f.captures.calls.size(), 2u) << "the settings did not change";

    // The running display again: changed settings only. A size or rate resizes, a colour mode restarts.
    f.settings->maxSize = {1280, 720};
    f.video->show(2);
    f.settings->fps = 15;
    f.video->show(2);
    f.settings->colorMode.text = "gray";
    f.video->refreshSettings();
    f.video->show(2);
    EXPECT_EQ(f.captures.calls, (std::vector<std::string>{"start 1", "start 2", "size 2", "size 2", "restart 2"}));
    EXPECT_EQ(f.captures.taken.back().colorMode.text, "gray");

    // No settings: nothing moves.
    f.settings.reset();
    f.video->refreshSettings();
    f.video->show(1);
    EXPECT_EQ(f.captures.calls.size(), 5u);
}

TEST(MonitorVideoTest, ARetryForAnUnpluggedDisplayMovesToTheFallback) {
    Fixture f;
    f.video->show(2);
    f.captures.answer(info(2));
    // The capture stops by itself and the display is gone by the retry.
    f.captures.active = {1};
    f.captures.last->onStop();
    EXPECT_FALSE(f.video->displayID());
    f.clock.advance(500ms);
    EXPECT_EQ(f.captures.calls.back(), "start 1");
    EXPECT_EQ(f.video->target(), 1u);
    f.captures.answer(info(1));
    EXPECT_EQ(f.video->failures(), 0);

    // All displays together stay the target only while more than one is active.
    f.video->show(0);
    f.captures.answer(failure("no"));
    f.clock.advance(500ms);
    EXPECT_EQ(f.captures.calls.back(), "start 1");
    f.captures.answer(info(1));
    f.captures.active = {1, 2};
    f.video->show(0);
    f.captures.answer(failure("no"));
    f.clock.advance(500ms);
    EXPECT_EQ(f.captures.calls.back(), "start 0");
}

TEST(MonitorVideoTest, WantedHiddenAndAStopDuringAStart) {
    Fixture f;
    f.video->setWanted(false);
    f.video->setHidden(true);
    f.video->show(2);
    // A new capture starts paused and hidden, as the video is.
    EXPECT_EQ(f.captures.calls, (std::vector<std::string>{"hidden", "paused", "start 2"}));
    f.captures.answer(info(2));
    f.video->setWanted(false);
    EXPECT_EQ(f.captures.calls.size(), 3u) << "the same value does nothing";
    f.video->setWanted(true);
    EXPECT_EQ(f.captures.calls, (std::vector<std::string>{"hidden", "paused", "start 2", "wanted", "push"}));

    // A stop while a start is under way: its answer finds another capture (none) and is ignored.
    f.video->show(1);
    f.video->stop();
    EXPECT_FALSE(f.video->starting());
    f.captures.answer(failure("late"));
    f.clock.advance(5s);
    EXPECT_EQ(f.captures.calls.back(), "stop");
    EXPECT_EQ(f.video->failures(), 0);
    EXPECT_EQ(f.video->target(), 1u) << "the target stays";
}

// On an X server split into two monitors, the real capture starts on the second one, answers its
// display and its size, moves to the first when shown it, and stops.
TEST(MonitorVideoOnXvfb, CapturesTheSecondMonitorAndMoves) {
    testing::Xvfb xvfb(1280, 800);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(xvfb.setMonitors("640x800+0+0", "640x800+640+0"));
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    display::forgetCachedMonitors();
    const auto ids = display::activeDisplayIDs();
    ASSERT_EQ(ids.size(), 2u);

    auto video = MonitorVideo::make(false);
    MonitorVideo::Settings settings;
    settings.maxSize = {640, 800};
    settings.fps = 10;
    settings.pixelScale = 1;
    video->settings = [settings] { return std::optional(settings); };
    std::vector<MonitorVideo::Info> started;
    video->onStarted = [&](const MonitorVideo::Info& info) { started.push_back(info); };
    video->show(ids[1]);
    ASSERT_TRUE(kn::testing::runUntil([&] { return !started.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(started[0].displayID, ids[1]);
    EXPECT_EQ(std::pair(started[0].width, started[0].height), std::pair(640, 800));
    EXPECT_EQ(video->displayID(), ids[1]);

    video->show(ids[0]);
    ASSERT_TRUE(kn::testing::runUntil([&] { return started.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(started[1].displayID, ids[0]);
    EXPECT_EQ(video->failures(), 0);
    video->stop();
    EXPECT_FALSE(video->running());
    kn::testing::runUntil([] { return false; }, std::chrono::milliseconds(300));  // the chain's stop runs
    video.reset();
}

}  // namespace
}  // namespace kn
