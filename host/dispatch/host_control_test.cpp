// The screen lock and the program's handlers around the dispatcher (tasks, restart, health).
#include "host/dispatch/screen_lock.h"

#include <gtest/gtest.h>

#include "host/dispatch/call_host_fake.h"
#include "host/dispatch/sent_session.h"

#include "host/dispatch/host_control.h"
#include "host/session/host_session.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

using Session = testing::SentSession;

struct Events {
    std::vector<std::string> lines;
};

struct FakeCurtain : ScreenLock::Curtain {
    explicit FakeCurtain(Events& e) : e(e) {}
    void show(const std::string& t, const std::string& m, bool prompt) override {
        e.lines.push_back("curtain " + t + ": " + m + (prompt ? " +prompt" : ""));
    }
    void hide() override { e.lines.push_back("curtain off"); }
    Events& e;
};
struct FakeBlocker : ScreenLock::Blocker {
    explicit FakeBlocker(Events& e) : e(e) {}
    void start() override { e.lines.push_back("block"); }
    void stop() override { e.lines.push_back("unblock"); }
    Events& e;
};
struct FakePrompt : ScreenLock::Prompt {
    explicit FakePrompt(Events& e) : e(e) {}
    void show() override { e.lines.push_back("prompt shown"); }
    bool handleKey(const ScreenLock::LocalKey& key) override {
        e.lines.push_back("prompt key " + key.text);
        return true;
    }
    Events& e;
};

class ScreenLockTest : public ::testing::Test {
protected:
    ScreenLockTest() {
        ScreenLock::Parts parts;
        parts.curtain = std::make_shared<FakeCurtain>(events);
        parts.blocker = blocker = std::make_shared<FakeBlocker>(events);
        parts.makePrompt = [this](const std::string&, bool, const std::string&) {
            return std::make_shared<FakePrompt>(events);
        };
        parts.sessions = [this] { return sessions; };
        parts.addToNote = [this](const ControlledSession& s, const std::string& text) { notes.push_back(s.id + ": " + text); };
        lock = std::make_unique<ScreenLock>(std::move(parts));
    }
    Events events;
    std::shared_ptr<FakeBlocker> blocker;
    std::vector<std::shared_ptr<ControlledSession>> sessions;
    std::vector<std::string> notes;
    std::unique_ptr<ScreenLock> lock;
};

TEST_F(ScreenLockTest, WithoutAPromptEscapeDoesNothingAndTheLastSessionEndsIt) {
    testing::LogCapture log;
    auto a = std::make_shared<Session>("A", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    sessions = {a};
    lock->lockWithMessage("Back soon", "Ana", std::nullopt, false);
    EXPECT_FALSE(lock->prompt());
    blocker->onEscape();
    EXPECT_FALSE(blocker->onKey({97, "a"}));
    EXPECT_EQ(events.lines, (std::vector<std::string>{"curtain Ana: Back soon", "block"}));

    // A break the session may come back from keeps the lock; the end for good does not.
    sessions.clear();
    lock->sessionsEnded(true);
    EXPECT_TRUE(lock->locked());
    lock->sessionsEnded(false);
    EXPECT_FALSE(lock->locked());
    EXPECT_FALSE(blocker->onKey);
    EXPECT_EQ(log.lines().back(), "Kestrelon host: screen unlocked");
}

TEST_F(ScreenLockTest, UnlockPasswordPromptAndUnlockAtThisComputer) {
    testing::LogCapture log;
    auto a = std::make_shared<Session>("A", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    auto b = std::make_shared<Session>("B", TechnicianIdentity{}, ControlledSession::Mode::files, true);
    sessions = {a, b};
    lock->lockWithMessage("Wait", "Ana", "hunter22", false);
    ASSERT_TRUE(lock->prompt());
    blocker->onEscape();
    EXPECT_TRUE(blocker->onKey({120, "x"}));
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("hunter22"), std::string::npos);
    lock->sessionsEnded(false);  // with a prompt the customer can still unlock
    EXPECT_TRUE(lock->locked());

    lock->prompt()->onUnlocked(std::nullopt);
    EXPECT_FALSE(lock->locked());
    ASSERT_EQ(a->sent.size(), 1u);
    EXPECT_EQ(a->sent[0], (Json{{"t", "task-unlocked"}}));
    EXPECT_EQ(notes, (std::vector<std::string>{"A: Unlocked at this computer with the unlock password",
                                               "B: Unlocked at this computer with the unlock password"}));
    EXPECT_EQ(log.lines().back(), "Kestrelon host: screen unlocked at this computer with the unlock password");

    lock->lockWithMessage("Wait", "Ana", std::nullopt, true);
    lock->prompt()->onUnlocked("Maria");
    EXPECT_EQ(b->sent.back(), (Json{{"t", "task-unlocked"}, {"by", "Maria"}}));
    EXPECT_EQ(notes.back(), "B: Unlocked at this computer with the password of Maria");
}

using namespace std::chrono_literals;

// "task-run" reaches the host tasks with the dispatcher's facts; the lock task uses the lock only where
// it can cover the screens.
TEST(HostControlTasks, LockTaskUsesTheLockOnlyWithACurtain) {
    dispatch::ManualClock clock;
    for (bool withCurtain : {false, true}) {
        Events events;
        HostControl::Parts parts;
        if (withCurtain) {
            parts.lock.curtain = std::make_shared<FakeCurtain>(events);
            parts.lock.blocker = std::make_shared<FakeBlocker>(events);
        }
        HostControl control(ControlDispatcher::Services{}, std::move(parts));
        auto session = std::make_shared<Session>("S", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
        session->technician.name = "Ana";
        ControlFacts facts;
        facts.allowControl = true;
        control.dispatcher.handleControlMessage({{"t", "task-run"}, {"id", "1"}, {"kind", "lock"}, {"text", "Brb"}},
                                                session, facts);
        clock.runUntilIdle();
        EXPECT_EQ(control.lock.locked(), withCurtain);
        ASSERT_FALSE(session->sent.empty());
        EXPECT_EQ(session->sent.back()["t"], "script-exit");
    }
}

TEST(HostControlHealth, AnsweredFromTheBackgroundAtMostEveryTwoSeconds) {
    dispatch::ManualClock clock;
    HostControl::Parts parts;
    int reads = 0;
    parts.controller.readHealth = [&] {
        ++reads;
        return Json{{"diskFree", 5}};
    };
    HostControl control(ControlDispatcher::Services{}, std::move(parts));
    auto session = std::make_shared<Session>("S", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    ControlFacts facts;
    for (auto wait : {0ms, 1500ms, 500ms}) {
        clock.advance(wait);
        control.dispatcher.handleControlMessage({{"t", "health"}}, session, facts);
        clock.runUntilIdle();
    }
    EXPECT_EQ(reads, 2);
    ASSERT_EQ(session->sent.size(), 2u);
    EXPECT_EQ(session->sent[0], (Json{{"t", "health"}, {"diskFree", 5}}));
}

TEST(HostControlRestart, NotedAnnouncedAndAsked) {
    dispatch::ManualClock clock;
    std::vector<std::string> done;
    HostControl::Parts parts;
    parts.addToNote = [&](const ControlledSession& s, const std::string& text) { done.push_back(s.id + " note " + text); };
    parts.tasks.notify = [&](const std::string& title, const std::string& body) { done.push_back(title + ": " + body); };
    parts.tasks.sessionAction = [&](const std::string& kind) -> std::expected<void, std::string> {
        done.push_back(kind);
        return std::unexpected("no session manager answers");
    };
    HostControl control(ControlDispatcher::Services{}, std::move(parts));
    auto session = std::make_shared<Session>("S", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    session->technician.name = "Ana";
    ControlFacts facts;
    facts.allowControl = true;
    testing::LogCapture log;
    control.dispatcher.handleControlMessage({{"t", "restart"}}, session, facts);
    clock.runUntilIdle();
    EXPECT_EQ(done, (std::vector<std::string>{"S note Restarted the computer", "Restarting: Ana restarts this computer.",
                                              "restart"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kestrelon host: restart failed: no session manager answers"});
    EXPECT_TRUE(session->sent.empty());
}

TEST(HostControlTools, PrintResultAndForceQuitWindow) {
    dispatch::ManualClock clock;
    std::vector<std::string> notes;
    HostControl::Parts parts;
    parts.tasks.notify = [&](const std::string& title, const std::string& body) { notes.push_back(title + " | " + body); };
    HostControl control(ControlDispatcher::Services{}, std::move(parts));
    auto session = std::make_shared<Session>("S", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    session->technician.name = "Ana";
    ControlFacts facts;
    facts.allowControl = true;
    control.dispatcher.handleControlMessage({{"t", "print-result"}}, session, facts);
    control.dispatcher.handleControlMessage({{"t", "print-result"}, {"title", "Q3"}, {"printed", true}}, session, facts);
    control.dispatcher.handleControlMessage({{"t", "force-quit-window"}}, session, facts);
    clock.runUntilIdle();
    EXPECT_EQ(notes, (std::vector<std::string>{"\u201C\u201D not printed | Ana did not print it.",
                                               "\u201CQ3\u201D printed | On the printer of Ana."}));
    EXPECT_EQ(session->sent, std::vector<Json>{(Json{{"t", "force-quit-window"}, {"shown", false}})});
}

struct QuietOwner : HostSessionOwner {
    void sendSignal(const SignalMessage&) override {}
};

TEST(HostControlNotices, RecordingVisibilityRatingAndVirtualMonitors) {
    dispatch::ManualClock clock;
    std::vector<std::string> done;
    HostControl::Parts parts;
    parts.addToNote = [&](const ControlledSession& s, const std::string& text) { done.push_back(s.id + " note " + text); };
    parts.tasks.notify = [&](const std::string& title, const std::string&) { done.push_back(title); };
    parts.controller.sessionsChanged = [&] { done.push_back("banner"); };
    parts.controller.handleVirtualDisplay = [&](const Json& m, HostSession& s) { done.push_back(s.id + " " + m.value("op", "")); };
    HostControl control(ControlDispatcher::Services{}, std::move(parts));
    auto owner = std::make_shared<QuietOwner>();
    auto session = HostSession::make("S", HostSession::Mode::screen, true, owner);
    auto send = [&](const Json& m) {
        control.dispatcher.handleControlMessage(m, session, ControlFacts{});
        clock.runUntilIdle();
    };
    // A stop of the recording is shown too, but neither announced nor noted.
    send({{"t", "recording"}, {"on", true}});
    EXPECT_TRUE(session->recording);
    send({{"t", "recording"}});
    EXPECT_FALSE(session->recording);
    EXPECT_EQ(done, (std::vector<std::string>{"Session is being recorded", "S note Recorded", "banner", "banner"}));
    done.clear();

    send({{"t", "visible"}, {"on", false}});
    EXPECT_FALSE(session->pictureWanted);
    send({{"t", "visible"}});  // without "on" the window counts as visible
    EXPECT_TRUE(session->pictureWanted);

    send({{"t", "rating-ask"}, {"session", "not-a-uuid"}});
    EXPECT_FALSE(session->ratingSession);
    send({{"t", "rating-ask"}, {"session", "0b7c4e0e-8a51-4c43-9a55-3f1b8d1e2a6f"}});
    EXPECT_EQ(session->ratingSession, "0B7C4E0E-8A51-4C43-9A55-3F1B8D1E2A6F");

    send({{"t", "virtual-display"}, {"op", "add"}});
    EXPECT_EQ(done, std::vector<std::string>{"S add"});
}

TEST(HostControlTools, CapabilitiesAgainOnlyWhenConnectedAndNoColourTest) {
    dispatch::ManualClock clock;
    int capabilities = 0;
    HostControl::Parts parts;
    parts.controller.sendCapabilities = [&](HostSession&) { ++capabilities; };
    HostControl control(ControlDispatcher::Services{}, std::move(parts));
    auto owner = std::make_shared<QuietOwner>();
    auto session = HostSession::make("S", HostSession::Mode::screen, true, owner);
    ControlFacts facts;
    facts.allowControl = true;
    control.dispatcher.handleControlMessage({{"t", "permissions-again"}}, session, facts);
    clock.runUntilIdle();
    EXPECT_EQ(capabilities, 0);
    session->connected = true;
    control.dispatcher.handleControlMessage({{"t", "permissions-again"}}, session, facts);
    clock.runUntilIdle();
    EXPECT_EQ(capabilities, 1);

    auto sent = std::make_shared<testing::SentSession>("T", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    control.dispatcher.handleControlMessage({{"t", "color-test-sample"}}, sent, ControlFacts{});  // without control: dropped
    control.dispatcher.handleControlMessage({{"t", "color-test-sample"}}, sent, facts);
    clock.runUntilIdle();
    EXPECT_EQ(sent->sent, std::vector<Json>{(Json{{"t", "color-test-sample"}, {"colors", Json::array()}})});
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

// The call window's tile sizes wait for a session's input channel and go once it opens, once per change.
TEST(HostControlCalls, TheCallViewGoesWhenTheInputChannelOpens) {
    dispatch::ManualClock clock;
    auto calls = std::make_shared<testing::FakeCallHost>();
    auto party = testing::technicianSession("P", "Tech", ControlledSession::Mode::call);
    party->connected = true;
    calls->list = {party};
    calls->closedInput.insert(party.get());
    HostControl::Parts parts;
    parts.calls = calls;
    auto control = std::make_shared<HostControl>(ControlDispatcher::Services{}, std::move(parts));
    control->calls.setCallView({{1, 320}});
    EXPECT_TRUE(party->sent.empty());

    calls->closedInput.clear();
    auto opened = inputOpenedRoute(control);
    auto session = HostSession::make("S", HostSession::Mode::call, true, std::make_shared<QuietOwner>());
    opened(*session);
    opened(*session);
    EXPECT_EQ(party->sent, (std::vector<Json>{{{"t", "call-view"}, {"tiles", {{"1", 320}}}}}));
    control.reset();
    opened(*session);  // the control gone: nothing
}

}  // namespace
}  // namespace kn
