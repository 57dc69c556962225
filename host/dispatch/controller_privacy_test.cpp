// Privacy mode from the technician's message to the curtain and the hold on this computer's keyboard,
// through the program's dispatcher and a real controller, and back by three Escapes or the session's end.

#include <gtest/gtest.h>

#include "host/controller/controller_test_support.h"
#include "host/dispatch/host_control.h"
#include "testing/log_capture.h"

namespace kn::testing {
namespace {

using Mode = ControlledSession::Mode;

class FakeGrab final : public input::LocalInputGrab {
public:
    bool held = false;
    bool start() override { return held = true; }
    void stop() override { held = false; }
};

class FakeWindow final : public PrivacyCurtain::Window {
public:
    explicit FakeWindow(int* open) : open_(open) { ++*open_; }
    std::int64_t number() const override { return 7; }
    bool isVisible() const override { return true; }
    void reveal() override {}
    void close() override {
        if (!std::exchange(closed_, true)) --*open_;
    }

private:
    int* open_;
    bool closed_ = false;
};

struct PrivacyJoin : ControllerFixture {
    PrivacyJoin() {
        LocalCover::Parts parts;
        parts.curtain = std::make_shared<PrivacyCurtain>(
            [this](const std::string& technician, const std::optional<std::string>&, std::shared_ptr<LockPrompt>) {
                names.push_back(technician);
                std::vector<std::unique_ptr<PrivacyCurtain::Window>> set;
                set.push_back(std::make_unique<FakeWindow>(&openWindows));
                return set;
            },
            PrivacyCurtain::Capture{});
        parts.blocker = std::make_shared<LocalInputBlocker>(std::unique_ptr<input::LocalInputGrab>(grab));
        parts.takeBackControl = [] {
            if (auto* c = HostController::current()) c->takeBackControl();
        };
        cover = LocalCover::make(std::move(parts));
        usePrivacyCover(services, cover);
        start();
        control = makeHostControl(nullptr, {}, cover);
    }
    std::shared_ptr<RecordingSession> tech(const std::string& id, const std::string& name, bool privacy = true) {
        auto s = std::make_shared<RecordingSession>(id, TechnicianIdentity{}, Mode::screen, true);
        s->technician.name = name;
        s->connected = true;
        s->permissions.privacy = privacy;
        return s;
    }
    void send(const std::shared_ptr<RecordingSession>& s, Json message) {
        ControlFacts facts;
        facts.mode = s->mode;
        facts.allowControl = true;
        control->dispatcher.handleControlMessage(message, s, facts);
        clock.runUntilIdle();
    }
    static Json lastState(const RecordingSession& s) {
        for (auto it = s.controls.rbegin(); it != s.controls.rend(); ++it)
            if ((*it)["t"] == "privacy-state") return *it;
        return {};
    }

    FakeGrab* grab = new FakeGrab;
    std::shared_ptr<LocalCover> cover;
    std::shared_ptr<HostControl> control;
    std::vector<std::string> names;
    int openWindows = 0;
};

TEST(ControllerPrivacy, OnlyWithThePermissionAndBackByThreeEscapes) {
    PrivacyJoin f;
    auto nope = f.tech("n1", "Nope", false), ada = f.tech("a1", "Ada");
    f.host->setSessions({nope, ada});
    f.send(nope, {{"t", "privacy-mode"}, {"on", true}});
    EXPECT_EQ(f.openWindows, 0);
    EXPECT_FALSE(f.grab->held);
    EXPECT_EQ(PrivacyJoin::lastState(*nope), (Json{{"t", "privacy-state"}, {"privacy", false}, {"block", false}, {"viewonly", false}}));

    f.send(ada, {{"t", "privacy-mode"}, {"on", true}});
    EXPECT_EQ(f.openWindows, 1);
    EXPECT_EQ(f.names.back(), "Ada");
    EXPECT_TRUE(f.grab->held);
    EXPECT_TRUE(f.host->inputBlocked);
    EXPECT_EQ(PrivacyJoin::lastState(*ada)["privacy"], true);

    for (int i = 0; i < 3; ++i) f.grab->onKeyPress({0xff1b, "", false});
    f.clock.runUntilIdle();
    EXPECT_EQ(f.openWindows, 0);
    EXPECT_FALSE(f.grab->held);
    EXPECT_FALSE(f.host->privacyActive);
    EXPECT_EQ(PrivacyJoin::lastState(*ada)["block"], false);
}

TEST(ControllerPrivacy, EndingTheSessionFromEitherSideLeavesNoHold) {
    for (bool technicianEnds : {false, true}) {
        PrivacyJoin f;
        auto ada = f.tech("a1", "Ada");
        f.host->setSessions({ada});
        f.send(ada, {{"t", "block-input"}, {"on", true}});
        EXPECT_TRUE(f.grab->held);
        EXPECT_EQ(f.openWindows, 0);  // blocking alone shows no curtain
        if (technicianEnds) {
            SignalMessage bye("bye");
            bye.sid = "a1";
            bye.final = true;
            f.host->handleServerMessage(bye);
        } else {
            f.host->endSession(ada, true, std::nullopt, std::nullopt, true);
        }
        EXPECT_TRUE(f.host->sessions.empty());
        EXPECT_FALSE(f.grab->held) << technicianEnds;
        EXPECT_FALSE(f.host->inputBlocked);
        EXPECT_TRUE(ada->closed);
    }
}

// "hide-wallpaper" reaches the controller's own wallpaper state: the wish is the session's, the covers
// follow the screen sessions that ask, and the line is written once per change.
TEST(ControllerWallpaper, TheTechniciansWishCoversThroughTheController) {
    struct Covering : ControllerFixture {
        Covering() {
            services.coverWallpaper = [this](bool covered) { covers.push_back(covered); };
            start();
            control = makeHostControl(nullptr, {});
        }
        std::vector<bool> covers;
        std::shared_ptr<HostControl> control;
    } f;
    LogCapture log;
    auto ada = std::make_shared<RecordingSession>("a1", TechnicianIdentity{}, Mode::screen, true);
    auto bob = std::make_shared<RecordingSession>("b1", TechnicianIdentity{}, Mode::screen, true);
    f.host->setSessions({ada, bob});
    auto send = [&](const std::shared_ptr<RecordingSession>& s, bool on) {
        ControlFacts facts;
        facts.mode = s->mode;
        f.control->dispatcher.handleControlMessage({{"t", "hide-wallpaper"}, {"on", on}}, s, facts);
        f.clock.runUntilIdle();
    };
    send(ada, true);
    send(bob, true);
    EXPECT_TRUE(ada->hidesWallpaper);
    send(ada, false);
    send(bob, false);
    EXPECT_EQ(f.covers, (std::vector<bool>{true, false}));
    int lines = 0;
    for (const auto& line : log.lines())
        if (line.starts_with("Kestrelon host: wallpaper ") && line.ends_with(" in the picture")) ++lines;
    EXPECT_EQ(lines, 2);
}

// "activity" and "follow" reach the controller's sessions: reports run while one asks, the caret is
// followed while one asks.
TEST(ControllerWishes, ActivityAndFollowThroughTheController) {
    struct Wishing : ControllerFixture {
        Wishing() {
            FocusTracker::Sources none;
            none.caretRect = [] { return std::optional<FocusTracker::Rect>(); };
            services.focusSources = none;
            start();
            control = makeHostControl(nullptr, {});
        }
        std::shared_ptr<HostControl> control;
    } f;
    auto ada = std::make_shared<RecordingSession>("a1", TechnicianIdentity{}, Mode::screen, true);
    ada->connected = true;
    f.host->setSessions({ada});
    auto send = [&](const Json& m) {
        ControlFacts facts;
        facts.mode = ada->mode;
        f.control->dispatcher.handleControlMessage(m, ada, facts);
        f.clock.runUntilIdle();
    };
    send({{"t", "activity"}, {"on", true}});
    send({{"t", "follow"}, {"focus", true}});
    EXPECT_TRUE(ada->wantsActivity && ada->wantsFocus);
    EXPECT_TRUE(f.host->activityReporting());
    EXPECT_TRUE(f.host->focus.running());
    f.clock.advance(std::chrono::milliseconds(500));
    ASSERT_FALSE(ada->controls.empty());
    EXPECT_EQ(ada->controls.back()["t"], "activity");
    send({{"t", "activity"}, {"on", false}});
    send({{"t", "follow"}});
    EXPECT_FALSE(f.host->activityReporting());
    EXPECT_FALSE(f.host->focus.running());
}

// "auth-answer" finds the prompt the controller's watch saw: the locked screen here, with no keyboard to
// type into in this test, so the answer is about the focus, not a prompt that is gone.
TEST(ControllerAuthAnswers, TheWatchsPromptIsTheOneAnswered) {
    struct Locked : ControllerFixture {
        Locked() {
            services.authPromptSources = [] {
                return AuthPromptWatch::Sources{[]() -> std::optional<bool> { return true; }, {}, {}};
            };
            start();
            control = makeHostControl(nullptr, {});
        }
        std::shared_ptr<HostControl> control;
    } f;
    auto ada = std::make_shared<RecordingSession>("a1", TechnicianIdentity{}, Mode::screen, true);
    ada->connected = true;
    f.host->setSessions({ada});
    f.host->sessionsChanged();
    f.clock.advance(std::chrono::seconds(2));
    ControlFacts facts;
    facts.mode = ada->mode;
    facts.allowControl = true;
    f.control->dispatcher.handleControlMessage({{"t", "auth-answer"}, {"s", "secret"}}, ada, facts);
    f.clock.runUntilIdle();
    std::optional<Json> answer;
    for (auto& m : ada->controls)
        if (m["t"] == "auth-answer") answer = m;
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Json{{"t", "auth-answer"}, {"ok", false}, {"why", "focus"}}));
}

}  // namespace
}  // namespace kn::testing
