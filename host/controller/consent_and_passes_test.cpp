// Asking the person, and the passes that let a request in without asking.

#include <gtest/gtest.h>

#include "host/controller/controller_test_support.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using Answer = ConsentPanels::Answer;
using testing::ControllerFixture;
using testing::RecordingSession;
using testing::recorded;
using testing::request;

TEST(Consent, OnePanelAtATimeAndDeadlines) {
    ControllerFixture f;
    auto& host = f.start();
    host.checkRequest(request("a"), std::nullopt);
    f.clock.advance(30s);
    host.checkRequest(request("b"), std::nullopt);
    ASSERT_EQ(f.panels.shown.size(), 1u);
    EXPECT_EQ(f.panels.shown[0].sid, "a");
    f.clock.advance(30s);  // a's 60 s are up; b shows next
    EXPECT_EQ(f.lastSent()->sid, "a");
    EXPECT_EQ(f.lastSent()->reason, "dismissed");
    EXPECT_EQ(f.lastLogAccess(), "Dismissed");
    ASSERT_EQ(f.panels.shown.size(), 2u);
    EXPECT_EQ(f.panels.shown[1].sid, "b");
    f.panels.answer(Answer::accept);
    f.clock.runUntilIdle();
    EXPECT_TRUE(host.sessionWithID("b"));
    EXPECT_FALSE(host.consentShowing);

    // A file offer waits 120 s; a request behind it runs out after 60 s and never shows.
    (void)f.defaults->set("knownTechnicianAccounts", Json{{"acct-1", 1000.0}});
    auto offer = request("c");
    offer.account = SignalMessage::AccountRef{"acct-1", std::nullopt, std::nullopt};
    offer.mode = "files";
    offer.send = SendOffer::make({{"a.txt", 3}});
    host.checkRequest(offer, std::nullopt);
    host.checkRequest(request("d"), std::nullopt);
    f.clock.advance(61s);
    EXPECT_EQ(f.lastSent()->sid, "d");
    EXPECT_EQ(f.lastSent()->reason, "dismissed");
    EXPECT_TRUE(f.panels.showing());
    f.clock.advance(60s);
    EXPECT_EQ(f.lastSent()->sid, "c");
    EXPECT_EQ(f.panels.shown.size(), 3u);
    EXPECT_FALSE(f.panels.showing());
    EXPECT_FALSE(host.consentShowing);
}

TEST(Consent, CallsAnsweredInTheirNotificationFirst) {
    ControllerFixture f;
    auto& host = f.start();
    host.acceptedCalls.insert("c1");
    host.declinedCalls.insert("c2");
    auto c1 = request("c1");
    c1.mode = "call";
    host.checkRequest(c1, std::nullopt);
    EXPECT_EQ(f.lastSent()->t, "accept");
    EXPECT_EQ(f.lastLogAccess(), "Accepted");
    auto session = host.sessionWithID("c1");
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->allowControl);
    EXPECT_TRUE(session->permissions.microphone);
    EXPECT_FALSE(session->permissions.files);
    auto c2 = request("c2");
    c2.mode = "call";
    host.checkRequest(c2, std::nullopt);
    EXPECT_EQ(f.lastSent()->reason, "dismissed");
    EXPECT_TRUE(f.panels.shown.empty());
}

TEST(Consent, NotificationAnswerClosesThePanelOnce) {
    ControllerFixture f;
    std::vector<std::string> posted, removed;
    f.services.postNotification = [&](const std::string& id, const std::string& title, const std::string&, const std::string&) {
        posted.push_back(id + " " + title);
    };
    f.services.removeNotification = [&](const std::string& id) { removed.push_back(id); };
    auto& host = f.start();
    host.checkRequest(request("a"), std::nullopt);
    EXPECT_EQ(posted, std::vector<std::string>{"request-a Ada wants to connect"});
    host.notificationHandlers.at("request-a")(true);
    EXPECT_FALSE(f.panels.showing());
    EXPECT_TRUE(host.sessionWithID("a"));
    EXPECT_EQ(removed, std::vector<std::string>{"request-a"});
    f.clock.advance(61s);  // the deadline finds it answered
    EXPECT_EQ(f.lastSent()->t, "accept");
}

TEST(Consent, BlockWithAndWithoutCaller) {
    ControllerFixture f;
    auto& host = f.start();
    auto anonymous = request("a");
    anonymous.from.reset();
    host.checkRequest(anonymous, std::nullopt);
    f.panels.answer(Answer::block);
    EXPECT_EQ(f.lastSent()->reason, "access-denied");
    EXPECT_EQ(f.lastLogAccess(), "Blocked");
    EXPECT_FALSE(f.defaults->stringArray("accessBlocklist"));
    f.clock.runUntilIdle();
    host.checkRequest(request("b"), std::nullopt);
    f.panels.answer(Answer::block);
    EXPECT_EQ(f.defaults->stringArray("accessBlocklist"), std::vector<std::string>{"987654321"});
    f.clock.runUntilIdle();
    host.checkRequest(request("c"), std::nullopt);
    EXPECT_EQ(f.lastSent()->reason, "access-denied");
}

TEST(Consent, TerminalAcceptedGetsControlAndTheTerminal) {
    ControllerFixture f;
    auto& host = f.start();
    auto m = request("t");
    m.mode = "terminal";
    host.checkRequest(m, std::nullopt);
    auto none = SessionPermissions::none();
    f.panels.answer(Answer::accept, none);
    auto s = host.sessionWithID("t");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->permissions.terminal);
    EXPECT_TRUE(s->permissions.control);
    EXPECT_EQ(s->noticeState, ControlledSession::Notice::held);
}

TEST(Consent, UnattendedTickAddsASupporterOnlyWithAnAccount) {
    ControllerFixture f;
    auto& host = f.start();
    for (bool account : {false, true}) {
        auto m = request(account ? "b" : "a");
        if (account) m.account = SignalMessage::AccountRef{"acct-9", "Ada", std::nullopt};
        host.checkRequest(m, std::nullopt);
        ASSERT_TRUE(f.panels.showing());
        auto done = std::move(f.panels.done);
        f.panels.done = nullptr;
        ConsentPanels::Choice c;
        c.answer = Answer::accept;
        c.allowUnattended = true;
        done(c);
        f.clock.runUntilIdle();
        EXPECT_TRUE(host.sessionWithID(*m.sid));
    }
    ASSERT_EQ(f.supporters.supporters().size(), 1u);
    EXPECT_EQ(f.supporters.supporters()[0].id, "acct-9");
    EXPECT_EQ(f.supporters.supporters()[0].access, Supporter::Access::unattended);
}

TEST(FileOffers, OnlyFromSomeoneKnownOneAtATimeAndOnlyFiles) {
    ControllerFixture f;
    auto& host = f.start();
    auto offer = [](const std::string& sid) {
        auto m = request(sid);
        m.mode = "files";
        m.send = SendOffer::make({{"a.txt", 3}, {"b.txt", 4}, {"c.txt", 5}, {"d.txt", 6}});
        return m;
    };
    host.checkRequest(offer("u"), std::nullopt);
    EXPECT_EQ(f.lastSent()->code, "send-unknown");
    EXPECT_EQ(f.lastLogAccess(), "Files offered – not connected here before");

    // Over the LAN a pinned device is known even without an account.
    std::vector<std::uint8_t> key(65, 4);
    f.pins->pinKey(key, true, "555666777");
    auto lan = offer("l1");
    lan.from = "555 666 777";
    host.checkRequest(lan, std::string("code"));
    ASSERT_TRUE(f.panels.showing());
    EXPECT_EQ(f.panels.shown.back().send->count, 4);
    auto again = offer("l2");
    again.from = "555666777";
    host.checkRequest(again, std::string("code"));
    EXPECT_EQ(f.lastSent()->code, "send-busy");
    f.panels.answer(Answer::accept);
    auto s = host.sessionWithID("l1");
    ASSERT_TRUE(s);
    EXPECT_EQ(f.lastLogAccess(), "Files sent");
    auto onlyFiles = SessionPermissions::none();
    onlyFiles.files = true;
    EXPECT_EQ(s->permissions, onlyFiles);
    EXPECT_TRUE(s->sendOffer);
    EXPECT_FALSE(s->allowControl);
    EXPECT_TRUE(host.pendingSends.empty());
    EXPECT_EQ(HostController::fileOfferText(*s->sendOffer), "a.txt, b.txt, c.txt and 1 more · 18 bytes\nTo your Downloads folder");

    // An account that had a session here is asked from any device; declining refuses.
    (void)f.defaults->set("knownTechnicianAccounts", Json{{"acct-1", 1000.0}});
    auto known = offer("k");
    known.account = SignalMessage::AccountRef{"acct-1", std::nullopt, std::nullopt};
    f.clock.runUntilIdle();
    host.checkRequest(known, std::nullopt);
    ASSERT_TRUE(f.panels.showing());
    f.panels.answer(Answer::dismiss);
    EXPECT_EQ(f.lastSent()->code, "send-declined");
    EXPECT_EQ(f.lastLogAccess(), "Files declined");
}

TEST(Passes, GroupCallPassFitsOnlyItsOwnCaller) {
    struct Case {
        std::string passCaller;
        std::optional<std::string> from;
        bool admitted;
    } cases[] = {
        {"987654321", "987654321", true},
        {"987654321", "111111111", false},
        {"", "987654321", false},  // a pass without a caller fits nobody
        {"987654321", std::nullopt, false},
    };
    for (auto& c : cases) {
        ControllerFixture f;
        auto& host = f.start();
        host.groupPasses["PASS"] = {c.passCaller, dispatch::wallNow() + 10s, {}, std::nullopt};
        auto m = request();
        m.mode = "call";
        m.resume = "PASS";
        m.from = c.from;
        host.checkRequest(m, std::nullopt);
        EXPECT_EQ(f.lastSent() && f.lastSent()->t == "accept", c.admitted) << c.passCaller << " " << c.from.value_or("-");
        EXPECT_EQ(host.groupPasses.contains("PASS"), !c.admitted);
        EXPECT_EQ(host.continuedCalls.contains("s1"), c.admitted);
        if (c.admitted) {
            EXPECT_EQ(f.lastLogAccess(), "Group call");
            EXPECT_TRUE(host.sessionWithID("s1")->cameWithPass);
        }
    }
}

TEST(Passes, PassesExpireWithoutTimers) {
    ControllerFixture f;
    auto& host = f.start();
    auto timers = f.clock.pendingCount();
    host.groupPasses["G"] = {"987654321", dispatch::wallNow() + 10s, {}, std::nullopt};
    host.resumeGrants["R"] = {dispatch::wallNow() + 10s, TechnicianIdentity{}, true, ControlledSession::Mode::screen, ""};
    EXPECT_EQ(f.clock.pendingCount(), timers);  // no timer of their own
    f.clock.setWallTime(dispatch::wallNow() + 10s);
    host.checkRequest(request("x"), std::nullopt);
    EXPECT_TRUE(host.groupPasses.empty());
    EXPECT_TRUE(host.resumeGrants.empty());
}

TEST(Passes, ResumeGrantsAreUsedOnceAndBoundToTheirCaller) {
    ControllerFixture f;
    auto& host = f.start();
    TechnicianIdentity ada;
    ada.name = "Ada";
    host.resumeGrants["R"] = {dispatch::wallNow() + 300s, ada, false, ControlledSession::Mode::screen, "987654321"};
    host.resumeLogIDs["R"] = "LOG-1";
    auto stranger = request("x");
    stranger.from = "111111111";
    stranger.resume = "R";
    host.checkRequest(stranger, std::nullopt);
    EXPECT_TRUE(f.panels.showing());  // checked as any request, the grant stays
    EXPECT_TRUE(host.resumeGrants.contains("R"));
    f.panels.answer(Answer::dismiss);
    f.clock.runUntilIdle();

    // Over the LAN the stated "from" must name the caller.
    auto lan = request("l");
    lan.resume = "R";
    lan.from = "555";
    host.checkRequest(lan, std::string("code"));
    EXPECT_TRUE(host.resumeGrants.contains("R"));
    f.panels.answer(Answer::dismiss);
    f.clock.runUntilIdle();

    auto old = std::make_shared<RecordingSession>("old", ada, ControlledSession::Mode::screen, true);
    old->resumeToken = "R";
    old->permissions.files = false;
    host.setSessions({old});
    auto back = request("new");
    back.resume = "R";
    host.checkRequest(back, std::nullopt);
    auto s = host.sessionWithID("new");
    ASSERT_TRUE(s);
    EXPECT_FALSE(host.sessionWithID("old"));
    EXPECT_TRUE(s->resumed);
    EXPECT_TRUE(s->allowControl);          // taken from the old session
    EXPECT_FALSE(s->permissions.files);    // likewise
    EXPECT_EQ(s->logID, "LOG-1");
    EXPECT_TRUE(s->quietNotices);
    EXPECT_FALSE(host.resumeGrants.contains("R"));

    // A bearer grant (no caller) admits whoever holds it.
    host.resumeGrants["B"] = {dispatch::wallNow() + 120s, ada, true, ControlledSession::Mode::files, ""};
    auto anyone = request("any");
    anyone.from = "222222222";
    anyone.resume = "B";
    host.checkRequest(anyone, std::nullopt);
    ASSERT_TRUE(host.sessionWithID("any"));
    EXPECT_EQ(host.sessionWithID("any")->mode, ControlledSession::Mode::files);
}

TEST(Passes, ExtraWindowsUpToEight) {
    ControllerFixture f;
    auto& host = f.start();
    auto main = std::make_shared<RecordingSession>("main", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    main->resumeToken = "TOK";
    main->remoteID = "987654321";
    main->logID = "LOG";
    host.setSessions({main});
    for (int i = 0; i < 9; ++i) {
        auto m = request("e" + std::to_string(i));
        m.resume = "TOK#monitor";
        host.checkRequest(m, std::nullopt);
        EXPECT_EQ(f.lastSent()->t, i < 8 ? "accept" : "reject") << i;
    }
    EXPECT_EQ(f.lastSent()->reason, "access-denied");
    EXPECT_EQ(host.sessionWithID("e0")->logID, "LOG");
    // From another caller, over another path, or for a window of a window: refused.
    auto other = request("o");
    other.resume = "TOK#monitor";
    other.from = "111111111";
    host.checkRequest(other, std::nullopt);
    EXPECT_EQ(f.lastSent()->reason, "access-denied");
    auto lan = request("l");
    lan.resume = "TOK#monitor";
    host.checkRequest(lan, std::string(""));
    EXPECT_EQ(f.lastSent()->reason, "access-denied");
}

TEST(Passes, JoinLinksThatFail) {
    ControllerFixture f;
    auto& host = f.start();
    for (auto token : {"join:", "join:a:b:c", "join:a:b:c:123456789", "join:a:b::12"}) {
        auto m = request(token);
        m.mode = "call";
        m.resume = token;
        host.checkRequest(m, std::nullopt);
        ASSERT_TRUE(f.lastSent());
        EXPECT_EQ(f.lastSent()->code, "join-invalid") << token;
    }
    EXPECT_FALSE(f.panels.showing());
}


// A group call carried here, with one invitation "inv" whose passcode is "code".
struct FakeCall : HostedGroupCall {
    bool inviteIsValid(const std::string& id, const std::string& code) const override { return id == "inv" && code == "code"; }
    void addJoinRequest(const JoinRequest& r) override { waiting.push_back(r); }
    void withdrawJoinRequest(const std::string& id) override { withdrawn.push_back(id); }
    std::vector<JoinRequest> waiting;
    std::vector<std::string> withdrawn;
};
struct FakeDirectory : GroupCallDirectory {
    HostedGroupCall* callForInvite(const std::string& id) override { return id == "inv" && here ? &call : nullptr; }
    std::optional<std::string> movedInvite(const std::string& id) override {
        return id == "gone" ? std::optional<std::string>("host-2") : std::nullopt;
    }
    FakeCall call;
    bool here = true;
};

TEST(Passes, JoinLinksWaitInTheCallsWaitingRoom) {
    ControllerFixture f;
    FakeDirectory calls;
    f.services.groupCalls = &calls;
    auto& host = f.start();
    auto join = [&](const std::string& sid, const std::string& token) {
        auto m = request(sid);
        m.mode = "call";
        m.resume = token;
        m.name = "Grace";
        host.checkRequest(m, std::nullopt);
    };
    const auto sentBefore = f.sent().size();
    join("g1", "join:inv:code:back-pass:987-654-321");
    EXPECT_EQ(f.sent().size(), sentBefore);  // nothing answered yet: the guest waits
    ASSERT_EQ(calls.call.waiting.size(), 1u);
    auto& waiting = calls.call.waiting[0];
    EXPECT_EQ(waiting.sid, "g1");
    EXPECT_EQ(waiting.guestID, "987654321");
    EXPECT_EQ(waiting.callbackPass, "back-pass");
    EXPECT_EQ(waiting.name, "Grace");
    EXPECT_FALSE(f.panels.showing());
    EXPECT_FALSE(host.sessionWithID("g1"));
    calls.call.onJoinAnswer(true);
    EXPECT_EQ(f.lastSent()->sid, "g1");
    EXPECT_EQ(f.lastSent()->code, "join-admitted");
    EXPECT_EQ(f.lastSent()->reason, "join-admitted");
    EXPECT_FALSE(host.dismissConsent.contains("g1"));

    // Given up while waiting: the guest leaves the waiting room.
    join("g2", "join:inv:code:p:987654321");
    ASSERT_TRUE(host.dismissConsent.contains("g2"));
    auto id = calls.call.waiting.back().id;
    host.dismissConsent["g2"]();
    EXPECT_EQ(calls.call.withdrawn, std::vector<std::string>{id});
    EXPECT_FALSE(host.dismissConsent.contains("g2"));

    // The call moves while a guest waits, or had moved before the guest came.
    join("g3", "join:inv:code:p:987654321");
    calls.call.onJoinMoved("host-3");
    EXPECT_EQ(f.lastSent()->code, "join-moved");
    EXPECT_EQ(f.lastSent()->reason, "join-moved:host-3");
    join("g4", "join:gone:code:p:987654321");
    EXPECT_EQ(f.lastSent()->sid, "g4");
    EXPECT_EQ(f.lastSent()->reason, "join-moved:host-2");

    // Wrong passcode, no pass, a short ID: refused; no session is ever made for a guest.
    for (auto token : {"join:inv:nope:p:987654321", "join:inv:code::987654321", "join:inv:code:p:98765"}) {
        join("bad", token);
        EXPECT_EQ(f.lastSent()->code, "join-invalid") << token;
    }
    EXPECT_TRUE(host.sessions.empty());
}

TEST(Passes, ResumedSessionTakesBackItsCallGroupPassesAndSuccessorRole) {
    ControllerFixture f;
    int stopped = 0;
    f.services.stopBackupVoice = [&] { ++stopped; };
    auto& host = f.start();
    TechnicianIdentity ada;
    ada.name = "Ada";
    auto old = std::make_shared<RecordingSession>("old", ada, ControlledSession::Mode::call, false);
    old->resumeToken = "R";
    old->remoteID = "987654321";
    host.setSessions({old});
    host.resumeGrants["R"] = {dispatch::wallNow() + 300s, ada, false, ControlledSession::Mode::call, "987654321"};
    // The old call is still running here: its state at the end is what comes back.
    old->held = true;
    old->callBack = "back-1";
    host.resumeGroups["R"] = {true, std::string("call-9"), 4};
    host.quietPasses["R"] = std::string("run-2");
    host.updatedPasses.insert("R");
    host.groupPasses["P"] = {"111111111", dispatch::wallNow() + 60s, old, std::string("key")};
    host.groupPasses["Q"] = {"222222222", dispatch::wallNow() + 60s, {}, std::nullopt};
    host.successorOf = old;
    host.successorToken = "R";
    host.hubLostSince = dispatch::wallNow();
    auto back = request("new");
    back.mode = "call";
    back.resume = "R";
    host.checkRequest(back, std::nullopt);
    auto s = host.sessionWithID("new");
    ASSERT_TRUE(s);
    EXPECT_FALSE(host.sessionWithID("old"));
    EXPECT_TRUE(host.continuedCalls.contains("new"));
    EXPECT_TRUE(s->held);
    EXPECT_EQ(s->callBack, "back-1");
    EXPECT_TRUE(s->groupAgreed);
    EXPECT_EQ(s->groupCall, "call-9");
    EXPECT_EQ(s->groupEpoch, 4);
    EXPECT_EQ(host.quietUpdateRequests["new"], std::make_pair(std::optional<std::string>("run-2"), true));
    EXPECT_TRUE(host.quietPasses.empty());
    EXPECT_TRUE(host.resumeCalls.empty());
    EXPECT_TRUE(host.resumeGroups.empty());
    // The old session's pass now belongs to the new one for 8 hours; the application's own pass is untouched.
    ASSERT_TRUE(host.groupPasses.contains("P"));
    EXPECT_EQ(host.groupPasses["P"].session.lock(), s);
    EXPECT_EQ(host.groupPasses["P"].expires, dispatch::wallNow() + 28800s);
    EXPECT_EQ(host.groupPasses["P"].callerKey, "key");
    EXPECT_EQ(host.groupPasses["Q"].expires, dispatch::wallNow() + 60s);
    EXPECT_EQ(host.successorOf.lock(), s);
    EXPECT_EQ(host.successorToken, s->resumeToken);
    EXPECT_FALSE(host.hubLostSince);

    // Giving the role up clears every successor field and stops the backup voice.
    host.successorPlan = Json::object();
    host.dropSuccessorRole("the hub not heard for 61 s");
    EXPECT_FALSE(host.successorPlan);
    EXPECT_FALSE(host.successorOf.lock());
    EXPECT_FALSE(host.successorToken);
    EXPECT_FALSE(host.hubLostSince);
    EXPECT_EQ(stopped, 1);
}

TEST(Passes, ExpiredGrantsTakeTheirCallAndGroupStateWithThem) {
    ControllerFixture f;
    auto& host = f.start();
    host.resumeGrants["R"] = {dispatch::wallNow() + 10s, TechnicianIdentity{}, false, ControlledSession::Mode::call, ""};
    host.resumeCalls["R"] = {true, std::nullopt};
    host.resumeGroups["R"] = {true, std::nullopt, 1};
    host.quietPasses["R"] = std::nullopt;
    host.updatedPasses.insert("R");
    f.clock.setWallTime(dispatch::wallNow() + 10s);
    host.checkRequest(request("x"), std::nullopt);
    EXPECT_TRUE(host.resumeCalls.empty());
    EXPECT_TRUE(host.resumeGroups.empty());
    EXPECT_TRUE(host.quietPasses.empty());
    EXPECT_TRUE(host.updatedPasses.empty());
}

}  // namespace
}  // namespace kn
