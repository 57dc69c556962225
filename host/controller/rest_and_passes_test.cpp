// The link's rest and pushes, health values, the unattended state, follow-up passes, known technicians
// and changed settings.

#include <gtest/gtest.h>

#include "host/controller/controller_test_support.h"
#include "host/controller/data_limits.h"
#include "platform/log/log.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using testing::ControllerFixture;
using testing::RecordingSession;
using testing::recorded;

// A link that opens: hello answers with a client id and key, polls stay open.
struct OpenLink : ControllerFixture {
    OpenLink() {
        setServerSessionFactory([this] { return std::make_shared<Answering>(this); });
    }
    struct Answering : ServerSession {
        OpenLink* world;
        explicit Answering(OpenLink* w) : world(w) {}
        struct Task : ServerTask {
            void cancel() override {}
            bool isRunning() const override { return false; }
        };
        std::shared_ptr<ServerTask> start(net::HttpRequest request, ServerReplyHandler done) override {
            auto body = Json::parse(request.body, nullptr, false);
            body["_at_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(dispatch::now().time_since_epoch()).count();
            world->bodies.push_back(body);
            std::string a = body.value("a", "");
            if (a == "hello" || a == "checkin" || a == "sleep")
                dispatch::mainQueue().async([done = std::move(done)]() mutable {
                    done(net::HttpResponse{200, {}, R"({"cid":"c1","key":"k1","msgs":[]})"});
                });
            else if (a == "invite_set")
                dispatch::mainQueue().async([done = std::move(done)]() mutable {
                    done(net::HttpResponse{404, {}, R"({"error":"no such action"})"});
                });
            return std::make_shared<Task>();
        }
        void invalidateAndCancel() override {}
    };
};

TEST(LinkRest, SleepsAfter120QuietSecondsOnlyWhenNothingNeedsIt) {
    OpenLink f;
    bool inUse = false;
    std::optional<Json> push = Json{{"token", "t"}};
    f.services.pushRegistration = [&] { return push; };
    f.services.appInUse = [&] { return inUse; };
    auto& host = f.start();
    ASSERT_TRUE(host.signaling.isOpen());
    EXPECT_EQ(host.signaling.lastHelloExtras().at("push"), (Json{{"token", "t"}}));
    f.clock.advance(110s);
    EXPECT_FALSE(host.signaling.asleep());
    f.clock.advance(10s);  // the first tick at or after 120 s of quiet
    EXPECT_TRUE(host.signaling.asleep());
    EXPECT_TRUE(f.times("checkin").empty());
    f.clock.advance(300s);  // no unattended access: a check-in every 300 s
    EXPECT_EQ(f.times("checkin").size(), 1u);

    // Any server message wakes it; being in use keeps it awake.
    host.handleServerMessage(SignalMessage("wake"));
    EXPECT_FALSE(host.signaling.asleep());
    inUse = true;
    f.clock.advance(600s);
    EXPECT_FALSE(host.signaling.asleep());
    inUse = false;
    f.clock.advance(130s);
    EXPECT_TRUE(host.signaling.asleep());

    // A push wakes it and checks in at once.
    auto before = f.times("checkin").size();
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view l) { lines.emplace_back(l); });
    host.pushArrived(Json{{"sid", "p1"}});
    log::setObserver({});
    EXPECT_FALSE(host.signaling.asleep());
    EXPECT_EQ(f.times("checkin").size(), before + 1);
    EXPECT_TRUE(host.pushedSIDs.contains("p1"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Kestrelon host: awake (push)"), lines.end());
}

TEST(LinkRest, WithoutPushTokenOrWithUnattendedAccessOnMainsItNeverSleeps) {
    for (int variant = 0; variant < 2; ++variant) {
        OpenLink f;
        if (variant == 1) {
            f.services.pushRegistration = [] { return std::optional<Json>(Json{{"token", "t"}}); };
            (void)f.keychain->write("unattended-host", "x");
        }
        auto& host = f.start();
        if (variant == 1) {
            EXPECT_TRUE(host.hasUnattendedAccess());
        }
        f.clock.advance(1000s);
        EXPECT_FALSE(host.signaling.asleep()) << variant;
    }
}

TEST(LinkRest, PushesAndCallAnswers) {
    ControllerFixture f;
    auto& host = f.start();
    for (int i = 0; i < 51; ++i) host.pushArrived(Json{{"sid", "s" + std::to_string(i)}});
    EXPECT_EQ(host.pushedSIDs.size(), 50u);
    host.callAnswered("c1", HostController::CallAnswer::accept);
    host.callAnswered("c2", HostController::CallAnswer::decline);
    EXPECT_TRUE(host.acceptedCalls.contains("c1"));
    EXPECT_TRUE(host.declinedCalls.contains("c2"));
}

TEST(HealthValues, FirstAfter30sAndOneNullWithoutUnattendedAccess) {
    ControllerFixture f;
    auto& host = f.start();
    f.clock.advance(29s);
    EXPECT_EQ(host.healthReported, HostController::HealthReported::notYet);
    f.clock.advance(1s);
    EXPECT_EQ(host.healthReported, HostController::HealthReported::none);
    ASSERT_TRUE(host.signaling.healthReport);
    EXPECT_TRUE(host.signaling.healthReport->value.is_null());
    f.clock.advance(3600s);
    EXPECT_EQ(host.signaling.healthReports, 1);

    // Unattended access switched on: values again 5 s later, once per change.
    f.services.readHealth = [] { return Json{{"t", 1}, {"disk", 5}}; };
    host.setUnattendedPassword("secret");
    EXPECT_TRUE(host.unattendedEnabled);
    host.setUnattendedEnabled(true);
    f.clock.advance(5s);
    EXPECT_EQ(host.signaling.healthReports, 2);
    EXPECT_EQ(host.healthReported, HostController::HealthReported::values);
}

TEST(UnattendedState, PasswordNeedsAnID) {
    ControllerFixture f;
    (void)f.defaults->remove("hostID");
    auto& host = f.start();
    host.setUnattendedPassword("secret");
    EXPECT_FALSE(host.unattendedEnabled);
    host.id = "123456789";
    host.setUnattendedPassword("secret");
    EXPECT_TRUE(host.unattendedEnabled);
    EXPECT_TRUE(*f.keychain->read("unattended-host"));
    host.setUnattendedPassword("");
    EXPECT_FALSE(host.unattendedEnabled);
}

TEST(FollowUpPasses, ScreenAndAccountPasses) {
    ControllerFixture f;
    auto& host = f.start();
    auto a = host.makeScreenPass("Ada", true), b = host.makeScreenPass("Ada", false);
    EXPECT_NE(a, b);
    EXPECT_TRUE(host.presentTokens.contains(a));
    auto acct = host.makeAccountPass("", "Co", "ada");
    EXPECT_EQ(host.resumeGrants.at(acct).technician.name, "Technician");
    EXPECT_FALSE(host.passForOtherUserSession("Ada", "", "ada"));  // not online
    host.keepUnfinishedSend("nobody", Json::object());
    EXPECT_TRUE(host.unfinishedSends.empty());
    host.keepUnfinishedSend(a, Json{{"n", "x"}});
    EXPECT_EQ(host.unfinishedSends.at(a).size(), 1u);

    // An account pass is admitted without asking and notes who signed in; it is used once.
    auto m = testing::request("r");
    m.resume = acct;
    host.checkRequest(m, std::nullopt);
    EXPECT_EQ(f.lastLogAccess(), "Account password");
    EXPECT_NE(f.log->entries().back().note.find("Signed in with the password of ada (technician)"), std::string::npos);
    f.clock.setWallTime(dispatch::wallNow() + 121s);
    auto late = testing::request("late");
    late.resume = a;
    host.checkRequest(late, std::nullopt);
    EXPECT_TRUE(f.panels.showing());

    auto shortPass = HostController::newShortPass();
    EXPECT_EQ(shortPass.size(), 16u);
    EXPECT_EQ(shortPass.find_first_of("loIO01"), std::string::npos);
}

TEST(FollowUpPasses, InviteRegistrationWithoutALinkTriesFourTimes) {
    ControllerFixture f;  // the link never opens here
    auto& host = f.start();
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view l) { lines.emplace_back(l); });
    host.setInvite("code", "secret", 2000000000, "123456789", 0);
    f.clock.advance(5s + 30s + 120s + 600s);
    log::setObserver({});
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Kestrelon group call: invite not in (an older server, or no connection) the server's directory"),
              4);
}

TEST(FollowUpPasses, InviteRegistrationPostsToTheDirectoryAndRetries) {
    OpenLink f;
    auto& host = f.start();
    ASSERT_TRUE(host.signaling.isOpen());
    host.setInvite("code", "secret", 2000000000, "123456789", 0);
    f.clock.advance(1000s);
    auto sent = f.times("invite_set");
    ASSERT_EQ(sent.size(), 4u);  // refused by this server: 5, 30 and 120 s later again, then no more
    EXPECT_EQ((sent[1] - sent[0]) / 1000, 5);
    EXPECT_EQ((sent[3] - sent[2]) / 1000, 120);
}

TEST(KnownTechnicians, LimitOf500KeepsTheLatest) {
    ControllerFixture f;
    auto& host = f.start();
    host.rememberTechnician("");
    EXPECT_FALSE(f.defaults->object("knownTechnicianAccounts"));
    Json many = Json::object();
    for (int i = 0; i < 500; ++i) many["a" + std::to_string(i)] = 1000.0 + i;
    (void)f.defaults->set("knownTechnicianAccounts", many);
    host.rememberTechnician("new");
    auto known = host.knownTechnicians();
    EXPECT_EQ(known.size(), 500u);
    EXPECT_TRUE(known.contains("new"));
    EXPECT_FALSE(known.contains("a0"));
    (void)f.defaults->set("knownTechnicianAccounts", Json{{"x", "not a date"}});
    host.rememberTechnician("one");
    EXPECT_EQ(host.knownTechnicians().size(), 1u);
}

TEST(ChangedSettings, NeverStartedServerChangeAndDataLimits) {
    ControllerFixture f;
    std::vector<std::string> relaunched;
    f.services.relaunch = [&](const std::string& reason, std::vector<std::string> args) {
        relaunched.push_back(reason + " " + args.at(0));
    };
    auto& host = f.start();
    auto stuck = std::make_shared<RecordingSession>("stuck", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    auto other = std::make_shared<RecordingSession>("other", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    host.setSessions({stuck, other});
    host.connectionNeverStarted(stuck);
    EXPECT_EQ(relaunched, std::vector<std::string>{"connection -captureRestartAt"});
    other->connected = true;
    host.connectionNeverStarted(stuck);
    EXPECT_EQ(f.lastSent()->code, "no-offer");
    EXPECT_FALSE(host.sessionWithID("stuck"));

    other->controls.clear();  // the shell lists that follow the change of sessions
    (void)f.defaults->set("dataLimitUp", 64000);
    NotificationCenter::shared().post(dataLimitChangedNotification);
    f.clock.runUntilIdle();
    ASSERT_EQ(other->controls.size(), 1u);
    EXPECT_EQ(other->controls[0]["up"], 64000.0);
    // A session that offers its own link keeps offering it: its own message goes, not the plain one.
    other->controls.clear();
    other->ownLimits = Json{{"t", "limits"}, {"up", 64000.0}, {"own", true}, {"farRelay", 1}};
    NotificationCenter::shared().post(dataLimitChangedNotification);
    f.clock.runUntilIdle();
    ASSERT_EQ(other->controls.size(), 1u);
    EXPECT_EQ(other->controls[0], *other->ownLimits);

    f.bodies.clear();
    host.serverChanged();
    EXPECT_TRUE(host.sessions.empty());
    EXPECT_EQ(host.status, HostController::Status::connecting);
    EXPECT_EQ(f.times("hello").size(), 1u);
}

}  // namespace
}  // namespace kn
