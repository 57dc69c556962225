#include "host/permissions/consent_panel.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kn {
namespace {

using namespace std::chrono_literals;
using Answer = ConsentPanel::Answer;
using Mode = ControlledSession::Mode;

class ConsentPanelTest : public ::testing::Test {
protected:
    dispatch::ManualClock clock;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-consent-" + std::to_string(::getpid()));
    UserDefaults defaults{dir / "defaults.json", dir / "managed"};
    std::vector<ConsentPanel::Choice> choices;
    int rings = 0, stops = 0, activity = 0, shows = 0, closes = 0;
    std::vector<bool> attention;
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::unique_ptr<ConsentPanel> make(Mode mode, bool offersUnattended = false) {
        ConsentPanel::Request r;
        r.sid = "s1";
        r.mode = mode;
        r.deadline = dispatch::now() + 60s;
        r.offersUnattended = offersUnattended;
        SessionPermissions start;
        start.terminal = start.tunnel = false;
        return std::make_unique<ConsentPanel>(defaults, r, start,
                                              [this](ConsentPanel::Choice c) { choices.push_back(c); });
    }
    ConsentPanel::Surface surface() {
        ConsentPanel::Surface s;
        s.show = [this] { ++shows; };
        s.close = [this] { ++closes; };
        s.attention = [this](bool on) { attention.push_back(on); };
        s.startRing = [this] { ++rings; return true; };
        s.stopRing = [this] { ++stops; };
        s.declareUserActivity = [this] { ++activity; };
        return s;
    }
};

TEST_F(ConsentPanelTest, EveryPathAnswersOnceAndALateDeadlineChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(ConsentPanel&)> first;
        Answer expected;
    };
    std::vector<Case> cases{
        {"close button", [](ConsentPanel& p) { p.windowClosed(); }, Answer::dismiss},
        {"Escape or Dismiss", [](ConsentPanel& p) { p.answerFromView(Answer::dismiss); }, Answer::dismiss},
        {"Block", [](ConsentPanel& p) { p.answerFromView(Answer::block); }, Answer::block},
        {"notification accepted", [](ConsentPanel& p) { p.answer(Answer::accept); }, Answer::accept},
        {"Accept after a second",
         [this](ConsentPanel& p) {
             clock.advance(1s);
             p.answerFromView(Answer::accept);
         },
         Answer::accept},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        choices.clear();
        closes = 0;
        auto panel = make(Mode::screen);
        panel->show(surface());
        c.first(*panel);
        // Whatever follows (the deadline, the close button, another click) is ignored.
        panel->answer(Answer::dismiss);
        panel->windowClosed();
        panel->answerFromView(Answer::block);
        clock.advance(120s);
        ASSERT_EQ(choices.size(), 1u);
        EXPECT_EQ(choices[0].answer, c.expected);
        EXPECT_EQ(closes, 1);
        EXPECT_FALSE(panel->clockRuns());
    }
}

TEST_F(ConsentPanelTest, AcceptingAnswersWaitOneSecondWhileRefusalsWorkAtOnce) {
    for (auto a : {Answer::accept, Answer::holdAndAccept, Answer::endAndAccept, Answer::merge}) {
        auto panel = make(Mode::call);
        panel->show(surface());
        clock.advance(999ms);
        panel->answerFromView(a);
        EXPECT_FALSE(panel->isAnswered());
        EXPECT_FALSE(panel->model().ready);
        clock.advance(1ms);
        EXPECT_TRUE(panel->model().ready);
        panel->answerFromView(a);
        EXPECT_TRUE(panel->isAnswered());
    }
    auto panel = make(Mode::screen);
    panel->show(surface());
    panel->answerFromView(Answer::dismiss);
    ASSERT_TRUE(panel->isAnswered());
    EXPECT_EQ(choices.back().answer, Answer::dismiss);
}

TEST_F(ConsentPanelTest, OnlyCallsRingAndEverythingStopsAtTheAnswer) {
    for (auto mode : {Mode::screen, Mode::files, Mode::terminal}) {
        auto panel = make(mode);
        panel->show(surface());
        clock.advance(10s);
        panel->answer(Answer::accept);
    }
    EXPECT_EQ(rings, 0);
    EXPECT_EQ(activity, 0);

    auto call = make(Mode::call);
    call->show(surface());
    EXPECT_EQ(rings, 1);
    EXPECT_TRUE(call->isRinging());
    clock.advance(9s);
    EXPECT_EQ(activity, 4);  // at the start and every 3 s
    EXPECT_TRUE(attention.back());
    call->answerFromView(Answer::dismiss);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(call->isRinging());
    EXPECT_EQ(attention.back(), false);
    clock.advance(30s);
    EXPECT_EQ(activity, 4);
    EXPECT_EQ(clock.pendingCount(), 0u);

    // Without a ring sound a call shows silently and keeps nothing awake.
    auto silent = make(Mode::call);
    auto s = surface();
    s.startRing = [] { return false; };
    silent->show(s);
    clock.advance(9s);
    EXPECT_FALSE(silent->isRinging());
    EXPECT_EQ(activity, 5);
}

TEST_F(ConsentPanelTest, TheAnswerCarriesTheTicksOnScreenAndTheChosenProfile) {
    auto panel = make(Mode::screen, true);
    EXPECT_EQ(panel->model().profileID, PermissionProfile::kStandardID);
    panel->show(surface());
    panel->model().chooseProfile(PermissionProfile::kViewID);
    EXPECT_EQ(panel->model().permissions, SessionPermissions::none());
    panel->model().permissions.clipboard = true;  // a tick after the profile
    panel->model().allowUnattended = true;
    clock.advance(1s);
    panel->answerFromView(Answer::accept);
    ASSERT_EQ(choices.size(), 1u);
    auto expected = SessionPermissions::none();
    expected.clipboard = true;
    EXPECT_EQ(choices[0].permissions, expected);
    EXPECT_EQ(choices[0].profileID, PermissionProfile::kViewID);
    EXPECT_TRUE(choices[0].allowUnattended);

    // The unattended tick counts only with an accept of a request that offered it.
    auto notOffered = make(Mode::screen, false);
    notOffered->model().allowUnattended = true;
    notOffered->answer(Answer::accept);
    EXPECT_FALSE(choices.back().allowUnattended);
    auto blocked = make(Mode::screen, true);
    blocked->model().allowUnattended = true;
    blocked->answer(Answer::block);
    EXPECT_FALSE(choices.back().allowUnattended);
}

TEST_F(ConsentPanelTest, CountdownRoundsAndNeverGoesBelowZero) {
    auto t0 = dispatch::now();
    struct Case {
        std::chrono::milliseconds left;
        long shown;
    };
    for (auto c : std::vector<Case>{{60000ms, 60}, {59500ms, 60}, {59499ms, 59}, {1000ms, 1}, {999ms, 1},
                                    {500ms, 1}, {499ms, 0}, {0ms, 0}, {-5000ms, 0}})
        EXPECT_EQ(ConsentPanel::secondsLeft(t0 + c.left, t0), c.shown) << c.left.count();
}

}  // namespace
}  // namespace kn
