// Joining calls through invitations: against the test server for the lookup (no answer in 3 s, another
// hub), and on the manual clock with a scripted server for the meeting waits and the refusals.

#include "connect/session/call_invite_flow.h"

#include <gtest/gtest.h>

#include "connect/test_server.h"
#include "platform/net/http_client.h"
#include "testing/log_capture.h"

namespace kn::ConnectLink {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBase = "https://kestrelon.example";

TechnicianProfile named(std::string name) {
    TechnicianProfile p;
    p.name = std::move(name);
    return p;
}


struct Flow {
    std::vector<ConnectRequestArgs> joins;
    std::vector<JoinAlert> alerts;
    std::vector<std::pair<std::string, std::string>> shown;  // other alerts
    std::vector<std::string> features;
    int waitsShown = 0, waitsClosed = 0;
    bool pressJoin = true;
    std::string typed = "98 76";
    std::optional<std::string> ownID = "555666777";

    InviteServices services() {
        InviteServices s;
        s.webBase = kBase;
        s.connect = [this](ConnectRequestArgs a) { joins.push_back(std::move(a)); };
        s.hostID = [this] { return ownID; };
        s.makeGroupPass = [](const std::string& hub) { return "pass" + hub.substr(0, 2); };
        s.defaultProfile = [] { return named("Ann"); };
        s.askToJoin = [this](const JoinAlert& a, std::function<void(bool, std::string)> answer) {
            alerts.push_back(a);
            answer(pressJoin, typed);
        };
        s.showAlert = [this](const std::string& m, const std::string& i) { shown.emplace_back(m, i); };
        s.countFeature = [this](const std::string& f) { features.push_back(f); };
        s.showWait = [this](MeetingWait&) { ++waitsShown; };
        s.closeWait = [this](MeetingWait&) { ++waitsClosed; };
        s.locale = "en_US";
        s.timeZone = "UTC";
        return s;
    }
};

TEST(InviteFlow, LookupAgainstTheTestServer) {
    test::TestServer server;
    ASSERT_FALSE(server.url().empty()) << "the test server did not start";
    net::HttpClient http;
    Flow flow;
    auto services = flow.services();
    services.postAPI = [&](const Json& body, std::function<void(std::optional<std::string>)> done) {
        http.postJSON(server.url() + "/api.php", body, 3s, [done](Result<net::HttpResponse> answer) {
            done(answer && answer->isSuccess() ? std::optional(answer->body) : std::nullopt);
        });
        return true;
    };
    Invites invites(std::move(services));

    // No answer within 3 s: the plain alert names the link's hub, and "Join" joins there.
    server.control("POST", "/_control/fault", {{"path", "/api.php"}, {"action", "invite_hub"}, {"delay", 5}});
    const auto began = std::chrono::steady_clock::now();
    invites.joinCallInvite(std::string(kBase) + "/call?hub=111%20222%20333&invite=tok&code=42");
    ASSERT_TRUE(test::runUntil([&] { return !flow.alerts.empty(); }, 8s));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 4500ms);
    EXPECT_EQ(flow.alerts[0].message, "Join the Call");
    EXPECT_EQ(flow.alerts[0].information,
              "Computer 111 222 333 lets you into its call. Your microphone goes on once you are in.");
    EXPECT_FALSE(flow.alerts[0].askPasscode);
    ASSERT_EQ(flow.joins.size(), 1u);
    EXPECT_EQ(flow.joins[0].id, "111222333");
    EXPECT_EQ(flow.joins[0].resumeToken, "join:tok:42:pass11:555666777");
    EXPECT_TRUE(flow.joins[0].call);
    EXPECT_EQ(flow.features, std::vector<std::string>{"call_joined_by_link"});

    // The server names another hub: the alert still names the link's, the join goes to the other.
    server.control("POST", "/_control/reset");
    server.control("POST", "/_control/invite", {{"token", "tok"}, {"hub", "444555666"}});
    kn::testing::LogCapture log;
    invites.joinCallInvite("kestrelon://join?hub=111222333&invite=tok");
    ASSERT_TRUE(test::runUntil([&] { return flow.joins.size() == 2; }, 5s));
    EXPECT_EQ(flow.alerts[1].information,
              "Computer 111 222 333 lets you into its call. Your microphone goes on once you are in.\n\n"
              "Enter the passcode of the call:");
    EXPECT_EQ(flow.joins[1].id, "444555666");
    EXPECT_EQ(flow.joins[1].resumeToken, "join:tok:9876:pass44:555666777") << "only the typed digits";
    EXPECT_TRUE(log.contains("Kestrelon link: the call moved on to 444555666"));
}

// A server whose "invite_hub" answers are set by the test; every lookup's time is kept.
struct Scripted : ::testing::Test {
    dispatch::ManualClock clock;
    Flow flow;
    std::string answer = "{}";
    std::vector<double> asked;  // seconds since the test began
    bool reachable = true;
    std::unique_ptr<Invites> invites;

    void SetUp() override {
        auto services = flow.services();
        services.postAPI = [this](const Json& body, std::function<void(std::optional<std::string>)> done) {
            EXPECT_EQ(body["a"], "invite_hub");
            asked.push_back(std::chrono::duration<double>(clock.now() - start).count());
            auto body_ = reachable ? std::optional(answer) : std::nullopt;
            dispatch::mainQueue().async([done, body_] { done(body_); });
            return true;
        };
        invites = std::make_unique<Invites>(std::move(services));
        start = clock.now();
    }
    double wall() const { return std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count(); }
    std::string meeting(double startIn, const std::string& status = "scheduled", int duration = 30) {
        return Json{{"title", "Review"}, {"start", wall() + startIn}, {"duration", duration}, {"organizer", "Ada"},
                    {"status", status}}
            .dump();
    }
    dispatch::TimePoint start;
};

TEST_F(Scripted, AMeetingNotStartedIsPolledEveryMinuteThenEveryTenSeconds) {
    answer = R"({"meeting":)" + meeting(7200) + "}";
    invites->joinCallInvite("kestrelon://join?hub=111222333&invite=tok&code=1");
    clock.runUntilIdle();
    ASSERT_EQ(flow.alerts.size(), 1u);
    EXPECT_EQ(flow.alerts[0].message, "Join “Review”");
    EXPECT_TRUE(flow.alerts[0].information.starts_with("Ada invites you – T")) << flow.alerts[0].information;
    ASSERT_TRUE(invites->currentWait());
    EXPECT_EQ(flow.waitsShown, 1);
    EXPECT_TRUE(flow.joins.empty());
    asked.clear();
    clock.advance(7200s - 600s + 60s);
    // Every 60 s while the start is more than ten minutes away, then every 10 s.
    ASSERT_GE(asked.size(), 110u);
    EXPECT_DOUBLE_EQ(asked[0], 60);
    EXPECT_DOUBLE_EQ(asked[1], 120);
    EXPECT_DOUBLE_EQ(asked.back() - asked[asked.size() - 2], 10);
    reachable = false;  // a failed poll schedules the next one
    clock.advance(20s);
    reachable = true;
    answer = R"({"hub":"777888999"})";
    clock.advance(10s);
    ASSERT_EQ(flow.joins.size(), 1u);
    EXPECT_EQ(flow.joins[0].id, "777888999");
    EXPECT_EQ(flow.joins[0].resumeToken, "join:tok:1:pass77:555666777");
    EXPECT_FALSE(invites->currentWait());
    EXPECT_EQ(flow.waitsClosed, 1);
    EXPECT_EQ(invites->meetings().at("tok").hub, "111222333");
}

TEST_F(Scripted, CancelledOrOverMeetingsOnlyTellSo) {
    struct Row {
        std::string answer;
        std::string message;
    };
    const std::vector<Row> rows{
        {R"({"meeting":)" + meeting(-3600 - 30 * 60 - 6 * 3600 - 1) + "}", "“Review” is over"},
        {R"({"meeting":)" + meeting(3600, "cancelled") + "}", "“Review” was cancelled"},
    };
    for (const auto& row : rows) {
        flow.shown.clear();
        answer = row.answer;
        invites->joinCallInvite("kestrelon://join?hub=111222333&invite=tok&code=1");
        clock.runUntilIdle();
        ASSERT_EQ(flow.shown.size(), 1u);
        EXPECT_EQ(flow.shown[0].first, row.message);
        EXPECT_TRUE(flow.alerts.empty());
        EXPECT_TRUE(flow.joins.empty());
    }
    // A meeting cancelled while it is waited for ends the wait.
    answer = R"({"meeting":)" + meeting(3600) + "}";
    invites->joinCallInvite("kestrelon://join?hub=111222333&invite=tok2&code=1");
    clock.runUntilIdle();
    ASSERT_TRUE(invites->currentWait());
    answer = R"({"meeting":)" + meeting(3600, "cancelled") + "}";
    clock.advance(60s);
    EXPECT_FALSE(invites->currentWait());
    EXPECT_EQ(flow.shown.back().first, "“Review” was cancelled");
    EXPECT_TRUE(flow.joins.empty());
}

TEST_F(Scripted, ARenewedWaitIgnoresAStaleHubForThirtySeconds) {
    answer = R"({"meeting":)" + meeting(300) + "}";
    invites->joinCallInvite("kestrelon://join?hub=111222333&invite=tok&code=1");
    clock.runUntilIdle();
    answer = R"({"hub":"111222333"})";
    clock.advance(10s);
    ASSERT_EQ(flow.joins.size(), 1u);
    auto token = *flow.joins[0].resumeToken;

    // The hub's call is not there: wait again, up to three times.
    ASSERT_TRUE(invites->waitForMeetingAgain(token));
    clock.advance(20s);
    EXPECT_EQ(flow.joins.size(), 1u) << "a hub within 30 s is the stale one";
    clock.advance(10s);
    ASSERT_EQ(flow.joins.size(), 2u);
    EXPECT_TRUE(invites->waitForMeetingAgain(token));
    EXPECT_TRUE(invites->waitForMeetingAgain(token));
    EXPECT_FALSE(invites->waitForMeetingAgain(token)) << "no fourth wait";
    EXPECT_FALSE(invites->waitForMeetingAgain("join:unknown:1:p:5"));
    invites->currentWait()->stop();
    EXPECT_FALSE(invites->currentWait());
    clock.advance(60s);
    EXPECT_EQ(flow.joins.size(), 2u) << "no join after a stopped wait";
}

TEST_F(Scripted, MovedCallsAreFollowedFourTimes) {
    kn::testing::LogCapture log;
    const std::string token = "join:tok:42:p:555666777";
    for (int i = 0; i < 5; ++i) invites->followMovedCall(token, "44455566" + std::to_string(i));
    ASSERT_EQ(flow.joins.size(), 4u);
    EXPECT_EQ(flow.joins[3].id, "444555663");
    EXPECT_EQ(flow.joins[3].resumeToken, "join:tok:42:pass44:555666777");
    EXPECT_TRUE(log.contains("Kestrelon link: the invite was sent on too often – given up"));
    invites->followMovedCall("join:other:1:p:x", "555666777");
    invites->followMovedCall("join:other:1", "444555666");
    invites->followMovedCall("join:other:1:p:x", "4445556");
    EXPECT_EQ(flow.joins.size(), 4u) << "own ID, a short token or a short hub: nothing";
}

TEST_F(Scripted, UnusableInvitesAreRefusedWithTheirLine) {
    kn::testing::LogCapture log;
    for (auto url : {"kestrelon://join?hub=11122233&invite=tok", "kestrelon://join?hub=111222333&invite=",
                     "kestrelon://join?hub=111222333&invite=a:b"}) {
        invites->joinCallInvite(url);
        clock.runUntilIdle();
    }
    flow.ownID.reset();  // no host controller
    invites->joinCallInvite("kestrelon://join?hub=111222333&invite=tok");
    clock.runUntilIdle();
    EXPECT_EQ(log.count("Kestrelon link: an invite that can't be used here"), 4);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(flow.alerts.empty());
}

TEST(InviteFlow, RegistrationNamesThisComputerWhenTheInviteHasNoOrigin) {
    Flow flow;
    auto services = flow.services();
    std::vector<std::string> set;
    services.setInvite = [&](const std::string& t, const std::string& s, std::int64_t until, const std::string& o) {
        set.push_back(t + " " + s + " " + std::to_string(until) + " " + o);
    };
    Invites invites(std::move(services));
    invites.registerCallInvite("tok", {"sec", 2000000000.9, ""});
    invites.registerCallInvite("tok", {std::nullopt, 5, "123123123"});
    EXPECT_EQ(set, (std::vector<std::string>{"tok sec 2000000000 555666777", "tok  5 123123123"}));
}

TEST(InviteFlow, MeetingDateText) {
    MeetingInfo m;
    m.start = 1709647200;  // 2024-03-05 14:00 UTC
    m.duration = 30;
    EXPECT_EQ(meetingDateText(m, "en_US", "UTC"), "Tuesday, March 5, 2:00\u202FPM–2:30\u202FPM");
}

}  // namespace
}  // namespace kn::ConnectLink
