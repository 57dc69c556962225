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

}  // namespace
}  // namespace kn
