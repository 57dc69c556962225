// The end of host sessions: farewells and their statistics, what a returning session finds, the clipboard,
// the lock after the last session and the end of every session at quit.

#include <gtest/gtest.h>

#include "host/controller/controller_test_support.h"

namespace kn::testing {
namespace {

using Mode = ControlledSession::Mode;
using namespace std::chrono_literals;

SessionLogEntry logEntry(const std::string& id) {
    SessionLogEntry e;
    e.id = id;
    return e;
}

struct EndFixture : ControllerFixture {
    EndFixture() {
        services.addConnectionEvent = [this](const std::string& line) { events.push_back(line); };
        services.inputSessionEnded = [this](const std::string& sid) { inputEnded.push_back(sid); };
        services.releaseAllInput = [this] { ++releases; };
        services.lockScreen = [this] { ++locks; };
        services.clipboardCountNow = [this] { return clipboardCount; };
        services.clearClipboard = [this] { ++clears; };
        services.lanHasPeer = [this](const std::string& sid) { return lanSids.contains(sid); };
        services.lanSend = [this](const SignalMessage& m) { lanSent.push_back(m); };
        services.showBanner = [this](const BannerState& b) { banners.push_back(b.text); };
        services.hideBanner = [this] { banners.push_back("(hidden)"); };
        services.pendingFiguresFile = [this] { return dir / "Pending Figures.json"; };
    }
    std::shared_ptr<RecordingSession> session(const std::string& id, Mode mode = Mode::screen) {
        auto s = std::make_shared<RecordingSession>(id, TechnicianIdentity{}, mode, true);
        s->technician.name = "Ada";
        s->connected = true;
        s->since = dispatch::wallNow();
        return s;
    }
    std::vector<SignalMessage> byes() const {
        std::vector<SignalMessage> out;
        for (auto& m : sent())
            if (m.t == "bye") out.push_back(m);
        return out;
    }

    std::vector<std::string> events, inputEnded, banners;
    std::vector<SignalMessage> lanSent;
    std::set<std::string> lanSids;
    int releases = 0, locks = 0, clears = 0;
    std::int64_t clipboardCount = 7;
};

TEST(EndSession, ExtraWindowsEndFirstWithTheSameWordsAndNoStatistics) {
    EndFixture f;
    auto& host = f.start();
    auto main = f.session("main-session-1");
    auto extra1 = f.session("extra-1"), extra2 = f.session("extra-2");
    extra1->extraOf = main;
    extra2->extraOf = main;
    main->ends.route = "direct";
    auto log = f.log->begin(logEntry("L1"));
    main->logID = log;
    host.setSessions({main, extra1, extra2});
    host.endSession(main, true, std::string("Gone."), std::string("hub-replaced"), true);

    auto byes = f.byes();
    ASSERT_EQ(byes.size(), 3u);
    EXPECT_EQ(byes[0].sid, "extra-1");
    EXPECT_EQ(byes[1].sid, "extra-2");
    EXPECT_EQ(byes[2].sid, "main-session-1");
    for (auto& b : byes) {
        EXPECT_EQ(b.reason, "Gone.");
        EXPECT_EQ(b.code, "hub-replaced");
        EXPECT_EQ(b.final, true);
    }
    EXPECT_FALSE(byes[0].stats);
    EXPECT_FALSE(byes[1].stats);
    ASSERT_TRUE(byes[2].stats);
    EXPECT_EQ(byes[2].stats->endReason, "hub-replaced");
    EXPECT_EQ(byes[2].stats->route, "direct");
    EXPECT_EQ(f.events, (std::vector<std::string>{"session main-s: ended (hub-replaced)"}));
    EXPECT_EQ(f.log->find("L1")->endReason, "Gone.");
    EXPECT_TRUE(host.sessions.empty());
    for (auto& s : {main, extra1, extra2}) EXPECT_TRUE(s->closed);
    EXPECT_EQ(f.inputEnded.size(), 3u);
    // The last session took the banner and every held key with it.
    EXPECT_EQ(f.banners.back(), "(hidden)");
    EXPECT_GE(f.releases, 1);
    // A second end of the same session does nothing.
    host.endSession(main, true, std::nullopt, std::nullopt, true);
    EXPECT_EQ(f.byes().size(), 3u);
}

TEST(EndSession, WordsOfTheEndAndTheStatisticsEndReason) {
    struct Case {
        std::optional<std::string> text, code;
        bool notify, final;
        std::string event, logReason;
        std::optional<std::string> endReason;
    };
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, true, true, "session abcdef: ended", "Ended on this computer", "customer-ended"},
        {std::nullopt, std::nullopt, false, true, "session abcdef: ended", "Ended by the technician", std::nullopt},
        {std::nullopt, std::nullopt, false, false, "session abcdef: ended, may resume", "Connection lost", std::nullopt},
        {"The connection was interrupted.", "interrupted", true, false, "session abcdef: ended (interrupted), may resume",
         "The connection was interrupted.", "network"},
        {"Bye.", std::nullopt, true, true, "session abcdef: ended (Bye.)", "Bye.", "customer-ended"},
    };
    for (auto& c : cases) {
        EndFixture f;
        auto& host = f.start();
        auto s = f.session("abcdefgh");
        s->logID = f.log->begin(logEntry("L"));
        host.setSessions({s});
        host.endSession(s, c.notify, c.text, c.code, c.final);
        EXPECT_EQ(f.events, std::vector<std::string>{c.event});
        EXPECT_EQ(f.log->find("L")->endReason, c.logReason);
        auto byes = f.byes();
        ASSERT_EQ(byes.size(), c.notify ? 1u : 0u);
        if (c.notify) {
            EXPECT_EQ(byes[0].stats->endReason, c.endReason);
            EXPECT_EQ(byes[0].code, c.code);
            EXPECT_EQ(byes[0].final, c.final ? std::optional<bool>(true) : std::nullopt);
        }
    }
}

TEST(EndSession, AReturningSessionFindsItsPassForItsWait) {
    struct Case {
        double terminalWait;
        std::chrono::seconds expiresIn;
    };
    for (auto c : {Case{0, 300s}, Case{900, 900s}, Case{7200, 3600s}}) {
        EndFixture f;
        auto& host = f.start();
        auto s = f.session("sess01", Mode::terminal);
        s->resumeToken = "PASS";
        s->allowControl = false;
        s->permissions.files = false;
        host.resumeGrants["PASS"] = {dispatch::wallNow() + 1000h, s->technician, true, Mode::terminal, "987654321"};
        host.groupPasses["G"] = {"987654321", dispatch::wallNow() + 1h, s, std::nullopt};
        host.setSessions({s});
        std::shared_ptr<HostTerminal> shell;
        if (c.terminalWait > 0) {
            shell = HostTerminal::make(s->id, "Ada", 1);
            s->terminals["t1"] = shell;
            s->terminalKeep = c.terminalWait;
        }
        auto now = dispatch::wallNow();
        host.endSession(s, true, std::string("The connection was interrupted."), std::string("interrupted"), false);
        ASSERT_TRUE(host.resumeGrants.contains("PASS"));
        EXPECT_EQ(host.resumeGrants["PASS"].expires, now + c.expiresIn) << c.terminalWait;
        EXPECT_FALSE(host.resumeGrants["PASS"].control);
        EXPECT_FALSE(host.resumePermissions["PASS"].files);
        EXPECT_EQ(host.groupPasses["G"].expires, now + 120s);
        EXPECT_EQ(host.parkedTerminals.contains("PASS"), c.terminalWait > 0);
        if (shell) host.endParkedTerminals("PASS", "test over");
    }
    // A final end leaves nothing of the pass.
    EndFixture f;
    auto& host = f.start();
    auto s = f.session("sess02");
    s->resumeToken = "PASS";
    host.resumeGrants["PASS"] = {dispatch::wallNow() + 1000h, s->technician, true, Mode::screen, ""};
    host.resumePermissions["PASS"] = {};
    host.groupPasses["G"] = {"987654321", dispatch::wallNow() + 1h, s, std::nullopt};
    host.setSessions({s});
    host.endSession(s, true, std::nullopt, std::nullopt, true);
    EXPECT_FALSE(host.resumeGrants.contains("PASS"));
    EXPECT_FALSE(host.resumePermissions.contains("PASS"));
    EXPECT_FALSE(host.groupPasses.contains("G"));
}

TEST(EndSession, TheTechniciansClipboardGoesOnlyWhileItIsStillThere) {
    // Final end of the last session: cleared at once, unless somebody copied since.
    for (bool copiedSince : {false, true}) {
        EndFixture f;
        auto& host = f.start();
        auto s = f.session("s1");
        host.setSessions({s});
        host.clipboardFromTechnician = 7;
        if (copiedSince) f.clipboardCount = 8;
        host.endSession(s, true, std::nullopt, std::nullopt, true);
        EXPECT_EQ(f.clears, copiedSince ? 0 : 1);
        EXPECT_FALSE(host.clipboardFromTechnician);
    }
    // Not final: 301 s later, only when nobody came back.
    for (bool cameBack : {false, true}) {
        EndFixture f;
        auto& host = f.start();
        auto s = f.session("s1");
        host.setSessions({s});
        host.clipboardFromTechnician = 7;
        host.endSession(s, true, std::nullopt, std::string("interrupted"), false);
        EXPECT_EQ(f.clears, 0);
        if (cameBack) host.setSessions({f.session("s2")});
        f.clock.advance(300s);
        EXPECT_EQ(f.clears, 0);
        f.clock.advance(1s);
        EXPECT_EQ(f.clears, cameBack ? 0 : 1);
    }
    // The setting off keeps it.
    EndFixture f;
    auto& host = f.start();
    (void)f.defaults->set("clearClipboardAtEnd", false);
    auto s = f.session("s1");
    host.setSessions({s});
    host.clipboardFromTechnician = 7;
    host.endSession(s, true, std::nullopt, std::nullopt, true);
    EXPECT_EQ(f.clears, 0);
}

TEST(EndSession, LockDecision) {
    using D = HostController::LockDecision;
    struct Case {
        std::optional<std::string> setting;
        bool forced;
        std::string profile;
        bool unattended, lockedAtStart;
        double idle, sinceTechnician;
        D expected;
    };
    const std::vector<Case> cases{
        // Absent setting reads "locked": locks when support began on a locked screen...
        {std::nullopt, false, "default", false, true, 400, 500, D::lock},
        // ...unless the computer's own keyboard was used within 300 s and more than 1 s after the technician.
        {std::nullopt, false, "default", false, true, 299.9, 302, D::staysUnlocked},
        {std::nullopt, false, "default", false, true, 300, 302, D::lock},
        {std::nullopt, false, "default", false, true, 10, 11, D::lock},
        {std::nullopt, false, "default", false, true, 10, 11.1, D::staysUnlocked},
        {std::nullopt, false, "default", false, false, 400, 500, D::none},
        {"never", false, "always", false, false, 0, 100, D::lock},
        {"never", true, "always", false, false, 0, 100, D::none},
        {"always", false, "never", false, false, 0, 100, D::none},
        {"always", true, "never", false, false, 0, 100, D::lock},
        {"always", false, "default", false, false, 0, 100, D::lock},
        {"unattended", false, "default", true, false, 400, 0, D::lock},
        {"unattended", false, "default", false, false, 400, 0, D::none},
        {"sometimes", false, "default", true, true, 400, 0, D::none},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto& c = cases[i];
        HostController::LockFacts facts{c.setting, c.forced, c.profile, c.unattended, c.lockedAtStart, c.idle, c.sinceTechnician};
        EXPECT_EQ(HostController::decideLock(facts), c.expected) << "case " << i;
    }
}

TEST(EndSession, LocksOnlyAfterTheLastFinalEndOfAConnectedSession) {
    EndFixture f;
    (void)f.defaults->set("lockOnSessionEnd", "always");
    auto& host = f.start();
    auto a = f.session("a1"), b = f.session("b1"), never = f.session("n1");
    never->since.reset();
    host.setSessions({a, b});
    host.endSession(a, true, std::nullopt, std::nullopt, true);
    EXPECT_EQ(f.locks, 0);  // b still runs
    host.endSession(b, true, std::nullopt, std::string("interrupted"), false);
    EXPECT_EQ(f.locks, 0);  // may come back
    host.lockedWhenSupportBegan = true;
    host.setSessions({never});
    host.endSession(never, true, std::nullopt, std::nullopt, true);
    EXPECT_EQ(f.locks, 0);  // never connected
    EXPECT_FALSE(host.lockedWhenSupportBegan);
    host.setSessions({b});
    host.endSession(b, true, std::nullopt, std::nullopt, true);
    EXPECT_EQ(f.locks, 1);
}

TEST(EndSession, TechnicianByeIsAnsweredWithStatisticsExceptInThisNetwork) {
    EndFixture f;
    auto& host = f.start();
    auto s = f.session("s1"), lan = f.session("lan1");
    s->ends.route = "relay";
    f.lanSids.insert("lan1");
    host.setSessions({s, lan});
    SignalMessage bye("bye");
    bye.sid = "s1";
    bye.code = "technician-quit";
    host.handleServerMessage(bye);
    auto byes = f.byes();
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(byes[0].sid, "s1");
    ASSERT_TRUE(byes[0].stats);
    EXPECT_FALSE(byes[0].stats->endReason);
    EXPECT_FALSE(byes[0].reason);
    EXPECT_FALSE(byes[0].code);
    EXPECT_EQ(f.log->entries().size(), 0u);
    // Figures with a route stay pending until the link says they were sent.
    EXPECT_TRUE(host.pendingFigures.contains("s1"));
    host.signaling.onSent(byes);
    EXPECT_FALSE(host.pendingFigures.contains("s1"));
    bye.sid = "lan1";
    host.handleServerMessage(bye);
    EXPECT_TRUE(f.lanSent.empty());
    EXPECT_TRUE(host.sessions.empty());
}

TEST(EndSession, FiguresWithoutDataOrRouteAreNotKept) {
    EndFixture f;
    auto& host = f.start();
    auto s = f.session("s1");
    host.setSessions({s});
    host.endSession(s, true, std::nullopt, std::nullopt, true);
    ASSERT_EQ(f.byes().size(), 1u);
    EXPECT_TRUE(f.byes()[0].stats);
    EXPECT_TRUE(host.pendingFigures.empty());
}

TEST(EndSession, QuitEndsEverySessionWithTheReasonsWords) {
    struct Case {
        QuitReason reason;
        bool waitingForScreen;
        std::string code, bye, endReason, log;
        bool final;
    };
    const std::vector<Case> cases{
        {QuitReason::userQuit, false, "remote-quit", "Kestrelon was quit on the remote computer.", "customer-quit",
         "Kestrelon quit", true},
        {QuitReason::userQuit, true, "remote-restart", "Kestrelon restarts on the remote computer.", "restart",
         "Kestrelon restarted", false},
        {QuitReason::update, false, "remote-update", "Kestrelon restarts on the remote computer to install an update.",
         "update", "Kestrelon restarted for an update", false},
        {QuitReason::systemPowerOff, false, "remote-power-off",
         "The remote computer is shutting down, restarting or logging out.", "power-off",
         "The computer shut down, restarted or logged out", false},
    };
    for (auto& c : cases) {
        EndFixture f;
        auto& host = f.start();
        auto lan = f.session("lan1"), far = f.session("far1");
        far->ends.route = "direct";
        far->waitsForScreenPermission = c.waitingForScreen;
        lan->logID = f.log->begin(logEntry("L"));
        f.lanSids.insert("lan1");
        host.setSessions({lan, far});
        bool done = false;
        EXPECT_TRUE(host.endSessionsForQuit(c.reason, [&] { done = true; }));
        EXPECT_TRUE(host.sessions.empty());
        // The farewells go in one batch, not one by one.
        EXPECT_TRUE(f.byes().empty());
        ASSERT_EQ(f.lanSent.size(), 1u);
        EXPECT_EQ(f.lanSent[0].code, c.code);
        EXPECT_EQ(f.lanSent[0].reason, c.bye);
        EXPECT_EQ(f.lanSent[0].final, c.final ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(f.lanSent[0].stats->endReason, c.endReason);
        EXPECT_EQ(f.log->find("L")->endReason, c.log);
        // Without an open link the far farewell's figures stay pending.
        EXPECT_TRUE(host.pendingFigures.contains("far1"));
        EXPECT_FALSE(done);  // never inside the call
        f.clock.advance(c.reason == QuitReason::update ? 1799ms : 0ms);
        f.clock.runUntilIdle();
        EXPECT_EQ(done, c.reason != QuitReason::update);
        f.clock.advance(1ms);
        EXPECT_TRUE(done);
        if (c.reason == QuitReason::update) {
            EXPECT_EQ(f.banners.back(), "Kestrelon is updating \u2013 the session continues in a moment");
        }
    }
    EndFixture f;
    auto& host = f.start();
    EXPECT_FALSE(host.endSessionsForQuit(QuitReason::userQuit, [] {}));
}

TEST(EndSession, FiguresOfAQuitWithoutLinkGoWithTheNextRunsRegistration) {
    EndFixture f;
    auto& host = f.start();
    auto far = f.session("far1");
    far->ends.route = "relay";
    host.setSessions({far});
    EXPECT_TRUE(host.endSessionsForQuit(QuitReason::userQuit, [] {}));
    f.clock.runUntilIdle();
    // The process goes away: what it could not send is on disk, not in its memory.
    f.host.reset();
    ASSERT_TRUE(std::filesystem::exists(f.dir / "Pending Figures.json"));

    auto& next = f.start();
    ASSERT_TRUE(next.pendingFigures.contains("far1"));
    SignalMessage reg("registered");
    reg.id = "123456789";
    reg.token = "tok";
    next.handleServerMessage(reg);
    f.clock.runUntilIdle();
    auto upload = std::find_if(f.bodies.begin(), f.bodies.end(), [](const Json& b) { return b.value("a", "") == "session_stats"; });
    ASSERT_NE(upload, f.bodies.end());
    EXPECT_EQ((*upload)["id"], "123456789");
    ASSERT_EQ((*upload)["items"].size(), 1u);
    EXPECT_EQ((*upload)["items"][0]["sid"], "far1");
    EXPECT_EQ((*upload)["items"][0]["side"], "host");
    EXPECT_EQ((*upload)["items"][0]["stats"]["route"], "relay");
    EXPECT_EQ((*upload)["items"][0]["stats"]["end_reason"], "customer-quit");
}

TEST(EndSession, AGroupCallMemberNotBackWithinAMinuteIsCountedLostOnce) {
    std::map<std::string, std::int64_t> tally;
    setCallStatsSender([&](const std::map<std::string, std::int64_t>& t) {
        for (auto& [k, v] : t) tally[k] += v;
    });
    for (auto backAfter : {50s, 70s}) {
        tally.clear();
        EndFixture f;
        auto& host = f.start();
        auto s = f.session("c1", Mode::call);
        s->groupCall = "CALL";
        host.setSessions({s});
        host.endSession(s, true, std::nullopt, std::string("interrupted"), false);
        f.clock.advance(backAfter);
        auto again = f.session("c2", Mode::call);
        again->groupCall = "CALL";
        host.setSessions({again});
        f.clock.advance(120s);
        EXPECT_EQ(tally["call_lost"], backAfter > 60s ? 1 : 0) << backAfter.count();
    }
    setCallStatsSender({});
}

}  // namespace
}  // namespace kn::testing

namespace kn::testing {
namespace {

TEST(HostedGroupCall, TheFirstLinkReportGoesOnce) {
    ControllerFixture f;
    auto& host = f.start();
    auto call = std::make_shared<RecordingSession>("c1", TechnicianIdentity{}, ControlledSession::Mode::call, true);
    call->groupCall = "room";
    call->connected = true;
    auto quiet = std::make_shared<RecordingSession>("c2", TechnicianIdentity{}, ControlledSession::Mode::call, true);
    quiet->groupCall = "room";
    host.setSessions({call, quiet});
    host.callBecameGroup(call);
    host.callBecameGroup(call);  // a second plan or pass request sends nothing more
    host.callBecameGroup(quiet);  // not connected: marked, nothing sent
    std::vector<Json> links;
    for (auto& m : call->controls)
        if (m["t"] == "call-link") links.push_back(m);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0]["rtt"], 0.0);
    EXPECT_EQ(links[0]["relayed"], false);
    EXPECT_GE(links[0]["cores"].get<int>(), 1);
    EXPECT_TRUE(quiet->groupAgreed);
    EXPECT_TRUE(quiet->controls.empty());
}

TEST(HostedGroupCall, PassesDroppedBySessionAndCaller) {
    auto a = std::make_shared<RecordingSession>("a", TechnicianIdentity{}, ControlledSession::Mode::call, true);
    auto b = std::make_shared<RecordingSession>("b", TechnicianIdentity{}, ControlledSession::Mode::call, true);
    std::map<std::string, HostController::GroupPass> passes{
        {"P1", {"111222333", {}, a, std::nullopt}},
        {"P2", {"444555666", {}, a, std::nullopt}},
        {"P3", {"111222333", {}, b, std::nullopt}},
        {"P4", {"111222333", {}, {}, std::nullopt}},
    };
    auto keys = [](const std::map<std::string, HostController::GroupPass>& m) {
        std::vector<std::string> out;
        for (auto& [k, v] : m) out.push_back(k);
        return out;
    };
    EXPECT_EQ(keys(HostController::dropSessionPasses(passes, *a)), (std::vector<std::string>{"P3", "P4"}));
    EXPECT_EQ(keys(HostController::dropCallerPass(passes, *a, digitsOnly("111 222-333"))),
              (std::vector<std::string>{"P2", "P3", "P4"}));
}

// The hub gone quiet: a successor takes over only when the server answers and the hub stays quiet.
TEST(GroupCall, AQuietHubIsTakenOverBySuccessorOnly) {
    struct FakeHub : GroupCallHub {
        std::optional<HubPlan> plan;
        double quiet = 0;
        std::vector<std::string> takeovers;
        std::optional<HubPlan>& successorPlan() override { return plan; }
        double hubQuietSeconds() const override { return quiet; }
        void takeOver(const std::string& reason) override { takeovers.push_back(reason); }
    };
    std::map<std::string, std::int64_t> tally;
    setCallStatsSender([&](const std::map<std::string, std::int64_t>& t) {
        for (auto& [k, v] : t) tally[k] += v;
    });
    struct Case {
        bool successor;
        double quiet;
        bool answered;
        const char* takeover;  // none: no takeover
    };
    for (auto c : {Case{true, 1.9, true, nullptr}, Case{true, 2.0, true, "the hub has been quiet 2.0 s"},
                   Case{true, 2.0, false, nullptr}, Case{false, 5.0, true, nullptr}}) {
        SCOPED_TRACE(c.quiet);
        tally.clear();
        ControllerFixture f;
        auto hub = std::make_shared<FakeHub>();
        if (c.successor) hub->plan = HubPlan{{{"111"}, {"222"}}};
        hub->quiet = c.quiet;
        f.services.groupCallHub = hub;
        auto& host = f.start();
        host.hubProbing = true;
        host.hubQuietResult(c.answered);
        EXPECT_FALSE(host.hubProbing);
        f.clock.advance(31s);
        if (c.takeover) {
            EXPECT_EQ(hub->takeovers, std::vector<std::string>{c.takeover});
            EXPECT_EQ(tally["failover_hub_quiet"], 1);
        } else {
            EXPECT_TRUE(hub->takeovers.empty());
            EXPECT_EQ(tally["failover_hub_quiet"], 0);
        }
    }
    setCallStatsSender({});

    // A takeover that names a member leaves that member out of the plan, the others in their order.
    ControllerFixture f;
    auto hub = std::make_shared<FakeHub>();
    hub->plan = HubPlan{{{"111"}, {"222"}, {"111"}, {"333"}}};
    f.services.groupCallHub = hub;
    auto& host = f.start();
    host.takeOver("asked", std::string("111"));
    EXPECT_EQ(hub->plan->people, (std::vector<HubPlan::Person>{{"222"}, {"333"}}));
    EXPECT_EQ(hub->takeovers, std::vector<std::string>{"asked"});
}

}  // namespace
}  // namespace kn::testing
