#include "viewer/screen/remote_screen_input.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log/log.h"

namespace kn {
namespace {

struct Sent {
    std::string path;  // "remote" or "pointer"
    Json message;
};

class RemoteScreenInputTest : public ::testing::Test {
protected:
    RemoteScreenInputTest()
        : input({[this](Json m) { sent.push_back({"remote", std::move(m)}); },
                 [this](Json m) { sent.push_back({"pointer", std::move(m)}); }, [this] { ++flushes; }, {}}) {
        log::setObserver([this](std::string_view line) {
            std::lock_guard lock(logMutex);
            logged.emplace_back(line);
        });
    }
    ~RemoteScreenInputTest() override { log::setObserver(nullptr); }

    bool loggedWith(const std::string& part) {
        std::lock_guard lock(logMutex);
        for (const auto& l : logged)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    static ButtonEvent at(int button, double x, double y, double timestamp = 0,
                          std::optional<std::uint32_t> hardware = std::nullopt) {
        return ButtonEvent{button, ViewPoint{x, y}, {}, timestamp, hardware};
    }

    std::vector<Sent> sent;
    int flushes = 0;
    std::mutex logMutex;
    std::vector<std::string> logged;
    RemoteScreenInput input;
};

TEST_F(RemoteScreenInputTest, MovesAreSentOnThePointerPathAndReSentOnceWhenThePointerRests) {
    double now = 10;
    for (int i = 0; i < 5; ++i, now += 0.05) ASSERT_TRUE(input.sendMove(ViewPoint{0.1 * i, 1.3}, now));
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[4].path, "pointer");
    EXPECT_EQ(sent[4].message, (Json{{"t", "mm"}, {"x", 0.4}, {"y", 1.0}, {"n", 5}}));  // clamped
    // The first check is due 0.15 s after the first move; it finds newer moves and waits for the last.
    ASSERT_EQ(input.settleCheckAt(), 10.15);
    input.settleCheck(10.15);
    EXPECT_EQ(sent.size(), 5u);
    const double due = *input.settleCheckAt();
    EXPECT_NEAR(due, 10.2 + 0.15, 1e-9);
    input.settleCheck(due);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[5].path, "remote");
    EXPECT_EQ(sent[5].message, sent[4].message);
    EXPECT_FALSE(input.settleCheckAt());
    EXPECT_FALSE(input.sendMove(std::nullopt, now));  // no picture: nothing
}

TEST_F(RemoteScreenInputTest, ParkingOnExitStopsWhenThePointerComesBack) {
    input.sendMove(ViewPoint{0.9, 0.5}, 1);
    input.leave();
    const auto target = input.parkOnExit(ViewPoint{1.2, 0.5}, false);
    ASSERT_EQ(target, (ViewPoint{1, 0.5}));
    input.parkStep(0, *target, true);   // the first is always sent
    input.parkStep(1, *target, false);
    input.parkStep(2, *target, true);   // back inside: skipped
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].message, (Json{{"t", "ml"}}));
    EXPECT_EQ(sent[2].path, "remote");
    EXPECT_EQ(sent[2].message, (Json{{"t", "mm"}, {"x", 1.0}, {"y", 0.5}, {"n", 2}}));
    input.settleCheck(2);  // the parking cleared the waiting re-send
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_FALSE(input.parkOnExit(ViewPoint{0.5, -0.2}, false));  // left above the picture
    EXPECT_FALSE(input.parkOnExit(ViewPoint{1.2, 0.5}, true));   // drawing
}

TEST_F(RemoteScreenInputTest, PressAndReleaseCarryHeldAndWait) {
    input.press(at(0, 0.25, 0.5, 99.0), 100.0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, (Json{{"t", "md"}, {"x", 0.25}, {"y", 0.5}, {"b", 0}, {"n", 1},
                                     {"mods", {{"shift", false}, {"control", false}, {"alt", false}, {"meta", false}}}}));
    // A release that lay 600 ms in the past: "wait" and a log line.
    input.release(at(0, 0.25, 0.5, 100.4), 101.0);
    EXPECT_EQ(sent[1].message["held"], 1400);
    EXPECT_EQ(sent[1].message["wait"], 600);
    EXPECT_TRUE(loggedWith("the release of button 0 waited 600 ms before this view got it"));
    // 10 ms in the past: no "wait".
    input.press(at(2, 0.25, 0.5), 102.0);
    input.release(at(2, 0.25, 0.5, 102.49), 102.5);
    EXPECT_EQ(sent[3].message["held"], 490);
    EXPECT_FALSE(sent[3].message.contains("wait"));
    EXPECT_EQ(flushes, 4);
}

TEST_F(RemoteScreenInputTest, PressOffThePictureIsDroppedButItsReleaseGoesOut) {
    input.press(at(0, 1.2, 0.5), 1);
    EXPECT_TRUE(sent.empty());
    input.release(at(0, 1.3, 0.5), 2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].message.contains("x"));
    EXPECT_FALSE(sent[0].message.contains("held"));
    EXPECT_EQ(sent[0].message["t"], "mu");
}

TEST_F(RemoteScreenInputTest, ReleaseAllThenTheOwnReleaseIsSwallowedOnce) {
    input.press(at(0, 0.5, 0.5), 1.0);
    input.releaseAllButtons("the session window is no longer in front", 1.25);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].message, (Json{{"t", "mu"}, {"b", 0}, {"n", 2}, {"held", 250}}));
    EXPECT_TRUE(loggedWith("button 0 let go on the remote computer (the session window is no longer in front)"));
    input.release(at(0, 0.5, 0.5), 1.5);
    EXPECT_EQ(sent.size(), 2u);
    input.release(at(0, 0.5, 0.5), 1.6);  // only once: a second unmatched release goes out
    EXPECT_EQ(sent.size(), 3u);
    input.releaseAllButtons("again", 2);  // nothing held: nothing sent
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(RemoteScreenInputTest, ButtonCheckSendsALostReleaseOnce) {
    bool down = true;
    std::vector<std::uint32_t> asked;
    auto hardware = [&](std::uint32_t b) {
        asked.push_back(b);
        return down;
    };
    input.setHoldsButton(true);
    input.press(at(0, 0.5, 0.5, 0, 1), 0.0);
    input.press(at(1, 0.5, 0.5, 0, 8), 0.0);  // another button, checked under its own number
    EXPECT_TRUE(input.buttonCheckRunning());
    EXPECT_TRUE(input.checkButtons(0.05, {}, hardware));
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{1, 8}));
    down = false;
    input.checkButtons(0.10, {}, hardware);  // first seen up
    input.checkButtons(0.15, {}, hardware);
    EXPECT_EQ(sent.size(), 2u);
    input.checkButtons(0.20, {.shift = true}, hardware);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].message, (Json{{"t", "mu"}, {"b", 0}, {"n", 3}, {"held", 100}, {"lost", true},
                                     {"mods", {{"shift", true}, {"control", false}, {"alt", false}, {"meta", false}}}}));
    EXPECT_EQ(sent[3].message["b"], 1);
    EXPECT_FALSE(input.holdsButton());
    EXPECT_TRUE(loggedWith("button 0 is up here, but its release never came to this view – sent now"));
    // The view's own release still arrives: logged, nothing sent.
    input.release(at(0, 0.5, 0.5), 0.25);
    EXPECT_EQ(sent.size(), 4u);
    EXPECT_TRUE(loggedWith("button 0's own release came after all, 50 ms after the one sent for it"));
    EXPECT_FALSE(input.checkButtons(0.25, {}, hardware));  // nothing tracked: the check stops
    EXPECT_FALSE(input.buttonCheckRunning());
}

TEST_F(RemoteScreenInputTest, ALateTickOnlyStartsTheObservation) {
    auto up = [](std::uint32_t) { return false; };
    input.press(at(2, 0.5, 0.5, 0, 3), 0.0);
    input.checkButtons(0.05, {}, up);  // up since 0.05
    input.checkButtons(0.30, {}, up);  // gap 0.25: starts over
    input.checkButtons(0.35, {}, up);
    EXPECT_EQ(sent.size(), 1u);
    input.checkButtons(0.40, {}, up);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].message["held"], 300);
}

TEST_F(RemoteScreenInputTest, MovedEventRepairsReleasesAndMovesCarryHeldButtons) {
    input.remoteReadsMoveButtons = true;
    input.press(at(0, 0.5, 0.5), 1);
    input.press(at(2, 0.5, 0.5), 1);
    EXPECT_EQ(input.heldButtonsMask(), 5u);
    input.release(at(0, 0.4, 0.6), 1.1);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].path, "pointer");
    EXPECT_EQ(sent[3].message, (Json{{"t", "mm"}, {"x", 0.4}, {"y", 0.6}, {"n", 4}, {"bm", 4}}));
    input.repairLostReleases(at(0, 0.3, 0.3), 1.2);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[4].message["b"], 2);
    EXPECT_EQ(sent[4].message["lost"], true);
    EXPECT_EQ(sent[5].message["bm"], 0);
    EXPECT_TRUE(loggedWith("button 2 is up, but its release never came here – sent now"));
}

TEST_F(RemoteScreenInputTest, ScrollStepsAccumulateAndArePacedOnSlowLinks) {
    using namespace scroll_phase;
    // A classic wheel notch goes out at once.
    EXPECT_FALSE(input.scroll({0, 1, false, none, 0}, 1.0, 0, 0));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message, (Json{{"t", "wh"}, {"dx", 0}, {"dy", -40}}));
    // Trackpad fractions wait until they add up, unless the gesture ends.
    input.scroll({0, 0.4, true, changed, 0}, 1.1, 0, 0);
    EXPECT_EQ(sent.size(), 1u);
    input.scroll({0, 0.4, true, changed, 0}, 1.11, 0, 0);
    EXPECT_EQ(sent.size(), 1u);
    input.scroll({0, 0.4, true, changed, 0}, 1.12, 0, 0);  // 1.2 points: one whole step
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].message, (Json{{"t", "wh"}, {"dx", 0}, {"dy", -1}, {"ph", 2}}));
    input.scroll({0, 0, true, ended, 0}, 1.13, 0, 0);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].message, (Json{{"t", "wh"}, {"dx", 0}, {"dy", 0}, {"ph", 4}}));

    // Limited to 200 000 bit/s: at most one message per 1/60 s, the steps summed.
    sent.clear();
    EXPECT_FALSE(input.scroll({0, 1, false, none, 0}, 2.0, 200000, 0));
    const auto timer = input.scroll({0, 1, false, none, 0}, 2.005, 200000, 0);
    ASSERT_TRUE(timer);
    EXPECT_NEAR(*timer, 2.0 + 1.0 / 60, 1e-12);
    EXPECT_EQ(input.scroll({0.5, 1, false, none, 0}, 2.01, 200000, 0), timer);
    EXPECT_EQ(sent.size(), 1u);
    input.sendScrollSteps(*timer);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].message, (Json{{"t", "wh"}, {"dx", -20}, {"dy", -80}}));
    // The peer's lower limit counts too; a fast link sends every step at once.
    EXPECT_TRUE(input.scroll({0, 1, false, none, 0}, 2.02, 1e9, 100000));
    input.sendScrollSteps(2.05);
    EXPECT_FALSE(input.scroll({0, 1, false, none, 0}, 2.051, 1e9, 0));
    EXPECT_EQ(sent.size(), 4u);
}

}  // namespace
}  // namespace kn
