// Group calls of the session manager and the hand-overs: picks, the call's size, removal after it is
// over, moved invites, hub plans with their local-network routes, voices, merge, sleep and quit.

#include <gtest/gtest.h>

#include "connect/session/session_manager.h"
#include "platform/crypto/base64.h"
#include "testing/log_capture.h"
#include "viewer/viewer_test_fixture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using Mode = ViewerController::Mode;
using Kind = ViewerController::Phase::Kind;

struct FakeCall final : ManagedGroupCall {
    void setHold(bool on) override { calls.push_back(on ? "hold" : "resume"); }
    void setMuted(bool m) override { calls.push_back(m ? "muted" : "unmuted"); }
    void setSpeakerOff(bool) override {}
    void setCamera(bool, const std::optional<std::string>&) override {}
    std::vector<std::shared_ptr<ViewerController>> legs() const override { return legList; }
    void addLeg(std::shared_ptr<ViewerController> leg) override {
        leg->call.group = std::static_pointer_cast<GroupCall>(self.lock());
        legList.push_back(std::move(leg));
    }
    void takeOverInvites(const std::map<std::string, GroupInvite>& i, bool waiting) override {
        invites = i;
        waitingRoom = waiting;
    }
    void addMeetingInvite(const std::string& key, const std::string& code, dispatch::WallTime expires,
                          const std::string& origin) override {
        invites[key] = {code, expires, "", origin, true};
    }
    bool hangUpHere() override { return successor; }
    void carryOnWithoutTakingPart() override { calls.push_back("carried on"); }
    std::weak_ptr<FakeCall> self;
    std::vector<std::shared_ptr<ViewerController>> legList;
    std::vector<std::string> calls;
    bool successor = true, waitingRoom = false;
};

struct Window final : SessionWindow {
    Window(std::shared_ptr<ViewerController> v) : viewer_(std::move(v)) {}
    Kind kind() const override { return viewer_->mode() == Mode::call ? Kind::call : Kind::remote; }
    std::shared_ptr<ViewerController> viewer() const override { return viewer_; }
    void start() override {}
    bool isVisible() const override { return true; }
    void bringForward() override {}
    void close() override {
        if (onClose) onClose();
    }
    void joinTabsOf(SessionWindow&) override {}
    std::vector<SessionWindow*> tabbedWindows() const override { return {}; }
    std::shared_ptr<ViewerController> viewer_;
};

struct Book final : SessionAddressBook {
    std::vector<AddressBookEntry> list;
    std::vector<AddressBookEntry> entries() const override { return list; }
    bool serverShowsOffline(const std::string&) const override { return false; }
};

CallHubPlan::Person person(std::string id, std::string pass, std::optional<std::string> lan = std::nullopt,
                          std::optional<std::string> key = std::nullopt) {
    CallHubPlan::Person p;
    p.id = std::move(id);
    p.pass = std::move(pass);
    p.lan = std::move(lan);
    p.key = std::move(key);
    return p;
}

struct Calls : ::testing::Test {
    test::ViewerParts parts;
    dispatch::ManualClock clock;
    std::vector<std::shared_ptr<FakeCall>> made;
    std::map<std::string, std::string> endpoints;
    std::map<std::string, std::vector<std::uint8_t>> keys;
    std::shared_ptr<Book> book = std::make_shared<Book>();
    std::vector<std::string> events;
    std::optional<bool> micChosen, camera;
    std::unique_ptr<SessionManager> manager;

    void SetUp() override {
        SessionManagerServices s;
        s.registeredID = [] { return std::optional<std::string>("999888777"); };
        s.makeViewer = [this](const std::string& id, const TechnicianProfile& profile, Mode mode, std::optional<AccessKey> key) {
            return ViewerController::make(id, profile, mode, std::move(key), parts.fx.services(), parts.defaults);
        };
        s.makeWindow = [](const std::shared_ptr<ViewerController>& v, const SessionStart&) {
            return std::make_shared<Window>(v);
        };
        s.makeGroupCall = [this] {
            auto c = std::make_shared<FakeCall>();
            c->self = c;
            made.push_back(c);
            return std::static_pointer_cast<ManagedGroupCall>(c);
        };
        s.book = book;
        s.knownEndpoints = &endpoints;
        s.knownKeys = &keys;
        s.lanEndpoint = [](const std::string& a) -> std::optional<std::string> {
            if (a.find('.') == std::string::npos) return std::nullopt;
            return a + ":5938";
        };
        s.fullName = [] { return std::string("Ann"); };
        s.callMicChosen = [this] { return micChosen; };
        s.customerCameraOn = [this] { return camera; };
        s.setCarrier = [this](ViewerController& c, const std::shared_ptr<ViewerController>& carrier) {
            events.push_back("carrier " + c.remoteID() + (carrier ? " screen" : " none"));
        };
        s.setCallHold = [this](bool hold) { events.push_back(hold ? "host hold" : "host resume"); };
        s.endForQuit = [this](ViewerController& v, std::function<void()> done) {
            events.push_back("end " + v.remoteID());
            dispatch::mainQueue().asyncAfter(1s, std::move(done));
        };
        s.terminate = [this] { events.push_back("terminate"); };
        s.hide = [this] { events.push_back("hide"); };
        s.raiseQuitWait = [this](double seconds) { events.push_back("quit wait " + std::to_string(int(seconds))); };
        manager = std::make_unique<SessionManager>(std::move(s));
    }
    static AddressBookEntry entry(int i) {
        return {"U" + std::to_string(i), std::to_string(100000000 + i), "PC " + std::to_string(i), std::nullopt, std::nullopt};
    }
};

TEST_F(Calls, AGroupCallPicksAtMostFifteenComputersWithoutAnOpenCall) {
    std::vector<AddressBookEntry> picks;
    for (int i = 0; i < 20; ++i) picks.push_back(entry(i));
    for (int i : {2, 5, 7}) {
        ConnectRequestArgs one;
        one.id = entry(i).remoteID;
        one.call = true;
        manager->connect(one);
    }
    kn::testing::LogCapture log;
    manager->startGroupCall(picks, true);
    ASSERT_EQ(made.size(), 1u);
    auto& call = *made[0];
    EXPECT_EQ(call.legList.size(), 15u);
    EXPECT_EQ(call.legList[0]->remoteID(), entry(0).remoteID);
    EXPECT_TRUE(std::none_of(call.legList.begin(), call.legList.end(), [](auto& l) { return l->remoteID() == entry(2).remoteID; }));
    EXPECT_EQ(manager->windows().size(), 4u) << "the first leg gets the call window, the others none";
    EXPECT_TRUE(log.contains("Kestrelon group call: calling 15 computers (video)"));
    EXPECT_TRUE(call.startsWithVideo && call.videoCall);

    // Full, or already a leg: nothing.
    manager->callComputer(made[0], "777666555", std::nullopt);
    manager->callComputer(made[0], entry(0).remoteID, std::nullopt);
    EXPECT_EQ(call.legList.size(), 15u);
}

TEST_F(Calls, HubPlansSetTheCallsSizeAndOnlyAddRoutesForUnknownComputers) {
    struct Row {
        std::optional<int> most;
        int size;
    };
    for (auto row : {Row{40, 16}, Row{1, 2}, Row{std::nullopt, 8}}) {
        CallHubPlan plan;
        plan.most = row.most;
        plan.people = {person("111111111", ""), person("222222222", "p2")};
        manager->takeOverAsHub(plan, 3, false, {});
        EXPECT_EQ(made.back()->most, row.size);
    }
    auto& call = *made.back();
    ASSERT_EQ(call.legList.size(), 2u);
    EXPECT_EQ(call.legList[0]->remoteID(), "222222222") << "people with a pass first";
    EXPECT_EQ(manager->startOf(*call.legList[0])->resumeToken, "p2");
    EXPECT_FALSE(call.legList[1]->connect.resumeToken);

    // Routes: a new computer gets the plan's route and key; one this computer knows keeps its own.
    endpoints["333333333"] = "10.0.0.3:5938";
    keys["333333333"] = {1, 2, 3};
    keys["444444444"] = {4};
    CallHubPlan plan;
    const std::string key = crypto::base64Encode(crypto::Bytes{9, 9});
    plan.people = {person("333333333", "a", "10.9.9.9", key), person("444444444", "b", "10.9.9.8"),
                   person("555555555", "c", "10.9.9.7", key), person("666666666", "d", "bad", key)};
    plan.hub = "123123123";
    micChosen = false;
    manager->takeOverAsHub(plan, 4, true, {});
    EXPECT_EQ(endpoints["333333333"], "10.0.0.3:5938");
    EXPECT_EQ(keys["333333333"], (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(keys["444444444"], std::vector<std::uint8_t>{4}) << "never removed by a plan";
    EXPECT_FALSE(endpoints.contains("444444444"));
    EXPECT_EQ(endpoints["555555555"], "10.9.9.7:5938");
    EXPECT_EQ(keys["555555555"], (std::vector<std::uint8_t>{9, 9}));
    EXPECT_FALSE(endpoints.contains("666666666"));
    EXPECT_EQ(made.back()->plannedRoutes, std::vector<std::string>{"555555555"});
    EXPECT_EQ(made.back()->hubGone, "123123123");
    EXPECT_EQ(made.back()->calls, std::vector<std::string>{"muted"});
    EXPECT_TRUE(made.back()->waitingRoom);
}

TEST_F(Calls, OverCallsLeaveTenSecondsLaterAndMovedInvitesExpire) {
    auto call = manager->startMeetingHere("key", "code", "origin", clock.wallNow() + 1h, "Weekly");
    ASSERT_TRUE(call);
    EXPECT_EQ(manager->startMeetingHere("key", "code", "origin", clock.wallNow() + 1h, "Weekly"), call);
    EXPECT_EQ(manager->groupCallForInvite("key"), call);
    manager->callComputer(call, "111222333", "tok");
    EXPECT_EQ(manager->windows().size(), 1u) << "the first person of a meeting gets the call window";
    manager->callComputer(call, "111222334", std::nullopt);
    EXPECT_EQ(manager->windows().size(), 1u);
    EXPECT_EQ(manager->viewers().size(), 2u);

    call->isOver = true;
    call->onOver();
    clock.advance(9s);
    EXPECT_EQ(manager->groups().size(), 1u);
    clock.advance(1s);
    EXPECT_TRUE(manager->groups().empty());
    EXPECT_FALSE(manager->groupCallForInvite("key"));

    manager->inviteMoved("inv", "call-1", "444555666", clock.wallNow() + 60s);
    manager->inviteMoved("own", "call-1", "999888777", clock.wallNow() + 60s);
    EXPECT_EQ(manager->movedInviteHub("inv"), "444555666");
    EXPECT_FALSE(manager->movedInviteHub("own")) << "this computer is that hub";
    manager->inviteHubChanged("call-1", "777777777");
    EXPECT_EQ(manager->movedInviteHub("inv"), "777777777");
    clock.advance(60s);
    EXPECT_FALSE(manager->movedInviteHub("inv"));
}

TEST_F(Calls, AGroupCallCarriesTheScreenSessionsVoicesWhileItRuns) {
    ConnectRequestArgs screen;
    screen.id = "111222333";
    manager->connect(screen);
    auto s = manager->viewers()[0].viewer;
    s->setPhase({Kind::connected});
    s->session.remotePermissions["microphone"] = true;
    s->voice.micOn = true;
    auto call = std::static_pointer_cast<ManagedGroupCall>(made.emplace_back(std::make_shared<FakeCall>()));
    made.back()->self = made.back();
    manager->callComputer(call, "111222333", std::nullopt);
    auto leg = made.back()->legList.at(0);
    manager->balanceVoices();
    EXPECT_FALSE(s->sound.voiceParked) << "not before the call started";
    leg->call.callSince = clock.wallNow();
    manager->balanceVoices();
    EXPECT_TRUE(s->sound.voiceParked);
    EXPECT_FALSE(s->voice.micOn);
    EXPECT_EQ(s->book.groupCallLeg.lock(), leg);

    leg->setPhase(ViewerController::Phase::ended("Call ended."));
    manager->balanceVoices();
    EXPECT_FALSE(s->sound.voiceParked);
    EXPECT_TRUE(s->voice.micOn) << "on again: it was on before";

    // Observing, or no microphone permission: nothing is handed over.
    auto leg2 = ViewerController::make("111222333", {}, Mode::call, std::nullopt, parts.fx.services(), parts.defaults);
    call->addLeg(leg2);
    leg2->call.callSince = clock.wallNow();
    s->connect.observing = true;
    manager->balanceVoices();
    EXPECT_FALSE(s->sound.voiceParked);
}

TEST_F(Calls, SleepWaitsForTheSlowestSuccessorAtMostFiveSeconds) {
    auto a = manager->keepGroupCall(manager->startMeetingHere("k1", "c", "o", clock.wallNow() + 1h, "A"));
    auto b = manager->keepGroupCall(manager->startMeetingHere("k2", "c", "o", clock.wallNow() + 1h, "B"));
    bool slept = false;
    manager->willSleep([&] { slept = true; });
    clock.advance(1s);
    a->onHandedOver();
    clock.advance(1900ms);
    EXPECT_FALSE(slept);
    b->onHandedOver();
    b->onHandedOver();
    clock.runUntilIdle();
    EXPECT_TRUE(slept) << "after 3 s";

    slept = false;
    manager->willSleep([&] { slept = true; });
    clock.advance(4900ms);
    EXPECT_FALSE(slept);
    clock.advance(100ms);
    EXPECT_TRUE(slept);

    made[0]->successor = made[1]->successor = false;
    slept = false;
    manager->willSleep([&] { slept = true; });
    clock.runUntilIdle();
    EXPECT_TRUE(slept) << "nothing to hand over: at once";
}

TEST_F(Calls, QuitEndsTheOtherSessionsButNotTheHandedOverLeg) {
    auto call = manager->startMeetingHere("k", "c", "o", clock.wallNow() + 1h, "A");
    manager->callComputer(call, "111222333", std::nullopt);  // the meeting's first person: through connect
    ConnectRequestArgs screen;
    screen.id = "444555666";
    manager->connect(screen);
    bool quit = false;
    EXPECT_TRUE(manager->prepareQuit([&] { quit = true; }));
    EXPECT_EQ(events, (std::vector<std::string>{"quit wait 6", "end 444555666"}));
    clock.advance(5s);
    EXPECT_FALSE(quit);
    clock.advance(1s);
    EXPECT_TRUE(quit);

    // Keep the Call Running: carried on muted and silent, the application quits when the last one ends.
    events.clear();
    manager->quitAlertAnswered(SessionManager::QuitAnswer::keepCallRunning, {call});
    EXPECT_EQ(made[0]->calls, std::vector<std::string>{"carried on"});
    EXPECT_TRUE(made[0]->legList[0]->call.callSpeakerOff);
    EXPECT_EQ(events, std::vector<std::string>{"hide"});
    call->isOver = true;
    call->onFinished();
    EXPECT_TRUE(manager->quitConfirmed());
    EXPECT_EQ(events.back(), "terminate");
}

struct Taken final : HostCall {
    std::string remoteID() const override { return "111222333"; }
    bool stillCalling() const override { return calling; }
    void end(const std::string& m, const std::string& r) override { ended = m + " " + r; }
    bool calling = true;
    std::string ended;
};

TEST_F(Calls, AMergedCallEndsTheOldConnectionOnceTheCallBackRuns) {
    auto host = std::make_shared<Taken>();
    manager->mergeCall(host, "pass", "444555666", "tok");
    ASSERT_EQ(made.size(), 1u);
    ASSERT_EQ(made[0]->legList.size(), 2u);
    auto back = made[0]->legList[0];
    EXPECT_EQ(manager->startOf(*back)->resumeToken, "pass");
    EXPECT_EQ(events, std::vector<std::string>{"host hold"});
    clock.advance(2s);
    EXPECT_TRUE(host->ended.empty());
    back->call.callSince = clock.wallNow();
    clock.advance(500ms);
    EXPECT_EQ(host->ended, "The call goes on as a group call. call-merged");

    // No answer for 30 s: the old call is taken back from hold, the group call held.
    events.clear();
    auto silent = std::make_shared<Taken>();
    manager->mergeCall(silent, "pass", "444555666", std::nullopt);
    clock.advance(29500ms);
    EXPECT_EQ(events, std::vector<std::string>{"host hold"});
    clock.advance(500ms);
    EXPECT_EQ(events.back(), "host resume");
    EXPECT_EQ(made[1]->calls.back(), "hold");
    EXPECT_TRUE(silent->ended.empty());
}

// The successor's plan as the hub sent it; what does not read keeps its default.
TEST(CallHubPlans, TheSuccessorMessageBecomesAPlan) {
    auto plan = callHubPlanFrom(Json::parse(R"({"t":"call-successor","epoch":3.9,"video":true,"owner":"111222333","call":"C1",
        "steady":true,"waitingRoom":true,"hub":"444555666","most":40,"polls":{"list":[]},
        "people":[{"id":"777888999","pass":"p1","name":"Ann","cohost":true,"backup":false,"guest":false,"lan":"10.0.0.5","key":"a2V5"},
                  {"pass":"no id"},7,{"id":"123123123","guest":"yes"}],
        "invites":[{"token":"T","code":"C","until":1900000000.7,"secret":"S","origin":"O"},{"code":"no token"}]})"));
    EXPECT_EQ(plan.epoch, 3);
    EXPECT_TRUE(plan.video && plan.steady && plan.waitingRoom);
    EXPECT_EQ(plan.owner, "111222333");
    EXPECT_EQ(plan.call, "C1");
    EXPECT_EQ(plan.hub, "444555666");
    EXPECT_EQ(plan.most, ManagedGroupCall::kMostPeople);
    EXPECT_EQ(plan.polls, Json::parse(R"({"list":[]})"));
    ASSERT_EQ(plan.people.size(), 2u);
    EXPECT_EQ(plan.people[0].pass, "p1");
    EXPECT_TRUE(plan.people[0].cohost);
    EXPECT_EQ(plan.people[0].lan, "10.0.0.5");
    EXPECT_EQ(plan.people[0].key, "a2V5");
    EXPECT_FALSE(plan.people[1].guest);
    EXPECT_FALSE(plan.people[1].lan);
    ASSERT_EQ(plan.invites.size(), 1u);
    EXPECT_EQ(plan.invites.at("T").expires, dispatch::WallTime(std::chrono::seconds(1900000000)));
    EXPECT_EQ(plan.invites.at("T").secret, "S");
    for (const char* odd : {"[]", "null", R"({"epoch":-5,"people":{},"invites":"x","most":"9"})"}) {
        auto p = callHubPlanFrom(Json::parse(odd));
        EXPECT_EQ(p.epoch, 0) << odd;
        EXPECT_TRUE(p.people.empty() && p.invites.empty() && !p.most) << odd;
    }
}

}  // namespace
}  // namespace kn
