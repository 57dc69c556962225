#include "host/dispatch/call_state.h"

#include <gtest/gtest.h>

#include "host/dispatch/call_host_fake.h"
#include "host/dispatch/control_table.h"
#include "host/dispatch/sent_session.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

using Mode = ControlledSession::Mode;
using testing::SentSession;

std::shared_ptr<SentSession> party(const std::string& id, Mode mode = Mode::call) {
    auto s = testing::technicianSession(id, "Tech " + id, mode);
    s->connected = true;
    return s;
}

struct CallFixture {
    dispatch::ManualClock clock;
    std::shared_ptr<testing::FakeCallHost> host = std::make_shared<testing::FakeCallHost>();
    CallState calls{host};
    ControlDispatcher dispatcher{ControlDispatcher::Services{}};
    testing::LogCapture logs;
    CallFixture() { calls.install(dispatcher); }
    std::shared_ptr<SentSession> add(const std::string& id, Mode mode = Mode::call) {
        auto s = party(id, mode);
        host->list.push_back(s);
        return s;
    }
    void send(const std::shared_ptr<SentSession>& s, const Json& m) {
        dispatcher.handleControlMessage(m, s, ControlFacts{});
        clock.runUntilIdle();
    }
};

TEST(GroupCallReaders, PeopleAndPlansAreReadWithTheirCapsAndDefaults) {
    auto p = readGroupPerson({{"slot", 3}, {"name", std::string(100, 'n')}, {"camera", "yes"}, {"role", "cohost"}, {"hand", true}});
    EXPECT_EQ(p.slot, 3);
    EXPECT_EQ(p.name, std::string(80, 'n'));
    EXPECT_TRUE(p.mic);      // missing: on
    EXPECT_FALSE(p.camera);  // wrong kind: missing
    EXPECT_TRUE(p.cohost);
    EXPECT_TRUE(p.hand);
    EXPECT_FALSE(readGroupPerson({{"role", "guest"}, {"mic", false}}).cohost);
    EXPECT_EQ(readGroupPerson({{"slot", "2"}}).slot, 0);
    Json twenty = Json::array();
    for (int i = 0; i < 20; ++i) twenty.push_back({{"slot", i}});
    auto people = readGroupPeople(twenty);
    ASSERT_EQ(people.size(), 15u);
    EXPECT_EQ(people.back().slot, 14);

    auto plan = readHubPlan({{"t", "call-successor"},
                             {"people", {{{"id", "111"}, {"lan", "10.0.0.2"}}, {{"id", "222"}}}},
                             {"epoch", 5},
                             {"call", "C1"},
                             {"steady", true},
                             {"hub", "123 456 789"},
                             {"video", true}});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->people.size(), 2u);
    EXPECT_EQ(plan->people[0].lan, "10.0.0.2");
    EXPECT_EQ(plan->epoch, 5);
    EXPECT_TRUE(plan->steady);
    EXPECT_EQ(plan->message.value("video", false), true);  // passed through as sent
    const Json refused[] = {{{"people", 3}}, {{"people", {{{"id", 5}}}}}, {{"people", {"111"}}}, {{"epoch", 1}}, Json::array()};
    for (const auto& m : refused) EXPECT_FALSE(readHubPlan(m)) << m.dump();
    Json many = Json::array();
    for (std::size_t i = 0; i <= kMaxPlanPeople; ++i) many.push_back({{"id", "1"}});
    EXPECT_FALSE(readHubPlan({{"people", many}}));

    auto polls = readCallPolls({{"polls", {{{"question", "Lunch?"}}, {{"question", 3}}, 5, {{"q", "x"}}}}});
    ASSERT_TRUE(polls);
    EXPECT_EQ(polls->size(), 1u);
    EXPECT_FALSE(readCallPolls({{"polls", "none"}}));
}

TEST(CallState, TechnicianCameraTellsTheCustomerCameraOnceAndAVideoCallSwitchesItOn) {
    CallFixture f;
    auto screen = f.add("V", Mode::screen);
    f.send(screen, {{"t", "camera"}, {"on", true}, {"video", true}});
    EXPECT_TRUE(screen->sent.empty());
    EXPECT_FALSE(f.calls.find(*screen));

    auto a = f.add("A");
    f.send(a, {{"t", "camera"}, {"on", true}, {"video", true}});
    EXPECT_EQ(f.logs.count("a video call \u2013 the camera on"), 1u);
    EXPECT_EQ(f.host->takeEvents(), "camera access; camera camera-");
    EXPECT_EQ(f.host->camera->device, "default");
    EXPECT_TRUE(a->sent.empty());  // not yet running
    f.host->camera->pending(std::nullopt);
    EXPECT_TRUE(f.calls.customerCameraOn);
    EXPECT_EQ(a->types(), std::vector<std::string>{"camera"});
    EXPECT_EQ(f.host->cameraSender[a.get()], "camera");
    f.send(a, {{"t", "camera"}, {"on", true}, {"video", true}});  // already a video call, already taking the camera
    EXPECT_EQ(a->sent.size(), 1u);
    EXPECT_EQ(f.logs.count("a video call"), 1u);

    // A later party's first "camera" while the camera runs is told so at once.
    auto b = f.add("B");
    f.send(b, {{"t", "camera"}, {"on", false}});
    EXPECT_EQ(b->sent, std::vector<Json>{(Json{{"t", "camera"}, {"on", true}})});

    // Off tells every party that takes the camera; off again tells nobody.
    a->sent.clear(), b->sent.clear();
    f.calls.setCustomerCamera(false, std::nullopt);
    EXPECT_EQ(a->sent, std::vector<Json>{(Json{{"t", "camera"}, {"on", false}})});
    EXPECT_EQ(f.host->cameraSender[b.get()], "none");
    f.calls.setCustomerCamera(false, std::nullopt);
    EXPECT_EQ(a->sent.size(), 1u);
}

TEST(CallState, TheCameraTrackFollowsEachPartysWidthAndHold) {
    CallFixture f;
    struct Case {
        std::optional<int> want;
        bool held;
        std::string track;
        bool told;
    } cases[] = {{std::nullopt, false, "camera", true}, {0, false, "none", true}, {1920, false, "camera", true},
                 {640, false, "camera@640", true},      {1200, false, "camera@960", true}, {640, true, "none", false}};
    std::vector<std::shared_ptr<SentSession>> parties;
    for (const auto& c : cases) {
        auto s = f.add("P" + std::to_string(parties.size()));
        s->held = c.held;
        f.send(s, {{"t", "camera"}, {"on", true}});
        if (c.want) f.send(s, {{"t", "camera-want"}, {"w", *c.want}});
        parties.push_back(s);
    }
    f.calls.setCustomerCamera(true, std::string("cam2"));
    f.clock.runUntilIdle();
    f.host->camera->pending(std::nullopt);
    EXPECT_EQ(f.host->camera->device, "cam2");
    for (std::size_t i = 0; i < parties.size(); ++i) {
        EXPECT_EQ(f.host->cameraSender[parties[i].get()], cases[i].track) << i;
        EXPECT_EQ(!parties[i]->sent.empty(), cases[i].told) << i;
    }
    // The technician's tile shrinks: the sender follows at once.
    f.send(parties[0], {{"t", "camera-want"}, {"w", 320}});
    EXPECT_EQ(f.host->cameraSender[parties[0].get()], "camera@320");
    EXPECT_EQ(f.calls.currentCustomerCamera(), "cam2");
}

TEST(CallState, ARefusedCameraShowsItsProblemAndRunsNothing) {
    CallFixture g;
    auto s = g.add("S");
    g.send(s, {{"t", "camera"}, {"on", true}});
    g.host->cameraGranted = false;
    g.calls.setCustomerCamera(true, std::nullopt);
    g.clock.runUntilIdle();
    EXPECT_EQ(g.calls.customerCameraProblem, CallState::kCameraRefused);
    EXPECT_FALSE(g.calls.customerCameraOn);
}

TEST(CallState, HoldIsLoggedOncePerChange) {
    CallFixture f;
    auto a = f.add("A");
    for (bool on : {true, true, false}) f.send(a, {{"t", "call-hold"}, {"on", on}});
    EXPECT_EQ(f.logs.count("the technician put the call on hold"), 1u);
    EXPECT_EQ(f.logs.count("the technician took the call back from hold"), 1u);
}

TEST(CallState, OneShareAtATime) {
    CallFixture f;
    // Nobody takes the share yet: a pick starts nothing.
    auto a = f.add("A");
    f.calls.startCustomerShare(hostside::ShareCandidate{hostside::ShareCandidate::Kind::window, 42, "Budget.ods", "Calc", 10, 800, 600});
    EXPECT_EQ(f.host->share->starts, 0);

    auto b = f.add("B");
    f.send(a, {{"t", "share"}, {"on", false}});
    f.send(b, {{"t", "share"}, {"on", false}});
    f.calls.chooseShare();
    ASSERT_TRUE(f.host->picker);
    f.host->picker(hostside::ShareCandidate{hostside::ShareCandidate::Kind::window, 42, "Budget.ods", "Calc", 10, 800, 600});
    EXPECT_EQ(f.host->share->leftOut, (std::set<std::uint64_t>{7, 9}));  // the call's own windows stay out
    f.host->share->pending(std::nullopt);
    EXPECT_EQ(f.host->note, "You're sharing \u201C" "Budget.ods" "\u201D");
    const Json shared{{"t", "share"}, {"on", true}, {"kind", "window"}, {"title", "Budget.ods"}};
    EXPECT_EQ(a->sent.back(), shared);
    EXPECT_EQ(f.host->shareSender[b.get()], "share");

    // The technician shares: the customer's share stops without a message.
    a->sent.clear(), b->sent.clear();
    f.send(a, {{"t", "share"}, {"on", true}, {"kind", "screen"}, {"title", "Entire Screen"}});
    EXPECT_FALSE(f.calls.customerShareTarget);
    EXPECT_FALSE(f.host->note);
    EXPECT_TRUE(a->sent.empty() && b->sent.empty());
    EXPECT_TRUE(f.calls.find(*a)->technicianShare.on);

    // Sharing the screen, then the share button: everyone taking the share hears it stopped.
    f.calls.startCustomerShare(hostside::ShareCandidate{});
    f.host->share->pending(std::nullopt);
    EXPECT_EQ(f.host->note, "You're sharing your screen");
    EXPECT_FALSE(f.calls.find(*a)->technicianShare.on);
    a->sent.clear(), b->sent.clear();
    f.calls.chooseShare();
    EXPECT_EQ(a->sent, std::vector<Json>{(Json{{"t", "share"}, {"on", false}})});
    EXPECT_EQ(b->sent, a->sent);
    EXPECT_EQ(f.host->shareSender[a.get()], "none");

    // Without screen recording the problem shows and no capture starts.
    int starts = f.host->share->starts;
    f.host->recordingAllowed = false;
    f.calls.startCustomerShare(hostside::ShareCandidate{});
    EXPECT_EQ(f.host->share->starts, starts);
    EXPECT_EQ(f.calls.customerShareProblem, CallState::kScreenRecordingRefused);
}

TEST(CallState, GroupCallEpochsEndOlderHubs) {
    CallFixture f;
    auto screen = f.add("V", Mode::screen);
    f.send(screen, {{"t", "call-group"}, {"epoch", 3}, {"call", "C"}, {"people", {{{"slot", 1}}}}});
    EXPECT_FALSE(screen->groupCall);

    struct EpochCase {
        Json epoch;
        int read;
    } epochs[] = {{2'000'000, 1'000'000}, {-5, 0}, {"7", 0}, {4.9, 4}};
    for (const auto& c : epochs) {
        auto s = f.add("E");
        f.send(s, {{"t", "call-group"}, {"epoch", c.epoch}, {"call", "X"}});
        EXPECT_EQ(s->groupEpoch, c.read) << c.epoch.dump();
        f.host->list.pop_back();
    }

    f.calls.groupEpochs["C"] = 7;
    auto old = f.add("O");
    old->groupCall = "C", old->groupEpoch = 7;
    auto late = f.add("L");
    f.host->carried = {{"C", 7, false}};
    f.send(late, {{"t", "call-group"}, {"epoch", 6}, {"call", "C"}});
    EXPECT_EQ(f.host->takeEvents(), "end L hub-replaced");
    EXPECT_TRUE(f.logs.contains("a call from an older hub (6, now 7) ended"));

    // The same epoch from a session that has not agreed changes nothing.
    auto fresh = f.add("F");
    f.send(fresh, {{"t", "call-group"}, {"epoch", 7}, {"call", "C"}});
    EXPECT_EQ(f.calls.groupEpochs["C"], 7);
    EXPECT_EQ(f.host->takeEvents(), "");

    // A newer hub that this session agreed to: the older hub's session ends, the call moves.
    auto newer = f.add("N");
    newer->groupAgreed = true, newer->cameWithPass = true, newer->remoteID = "555666777";
    f.send(newer, {{"t", "call-group"}, {"epoch", 8}, {"call", "C"}, {"hub", {{"id", "123-456-789"}, {"mic", false}}}});
    EXPECT_EQ(f.calls.groupEpochs["C"], 8);
    EXPECT_EQ(f.host->takeEvents(), "hub of C 123456789; end O; end F; let go C 8 Tech N 123456789");
    EXPECT_TRUE(f.logs.contains("a call from an older hub (7) ended \u2013 the call goes on with hub 8"));
    EXPECT_FALSE(f.calls.find(*newer)->technicianMic);
    EXPECT_TRUE(f.calls.hubWatchRunning());
}

TEST(CallState, YouAndHubAndTheCallViewFollowTheHub) {
    CallFixture f;
    auto s = f.add("A");
    f.calls.setCallView({{1, 320}, {2, 640}});
    const Json view{{"t", "call-view"}, {"tiles", {{"1", 320}, {"2", 640}}}};
    EXPECT_EQ(s->sent, std::vector<Json>{view});
    s->sent.clear();
    // The first "call-group" sends the view again; the second does not.
    f.send(s, {{"t", "call-group"}, {"you", {{"hand", true}, {"role", "cohost"}, {"owner", true}}}});
    f.send(s, {{"t", "call-group"}, {"you", {{"owner", true}}}, {"standby", true}});
    EXPECT_EQ(s->sent, std::vector<Json>{view});
    auto& st = *f.calls.find(*s);
    EXPECT_TRUE(st.groupHand);     // kept without "hand"
    EXPECT_FALSE(st.groupCohost);  // cleared without "role"
    EXPECT_FALSE(st.groupOnlyHub);
    EXPECT_EQ(f.logs.count("the call's note: only its hub can carry it"), 1u);
    EXPECT_EQ(f.logs.count("the call's note: gone"), 1u);
    EXPECT_TRUE(st.technicianMic);
}

TEST(CallState, ReactionsLastFourSecondsUnlessReplaced) {
    CallFixture f;
    auto s = f.add("A");
    const auto& r = callReactions();
    f.send(s, {{"t", "call-reaction"}, {"emoji", r[0]}, {"slot", 3}});
    f.send(s, {{"t", "call-reaction"}, {"emoji", r[1]}});
    f.send(s, {{"t", "call-reaction"}, {"emoji", "not one"}});
    EXPECT_EQ(f.calls.find(*s)->groupReactions, (std::map<std::string, std::string>{{"slot-3", r[0]}, {"hub", r[1]}}));
    f.clock.advance(std::chrono::seconds(2));
    f.send(s, {{"t", "call-reaction"}, {"emoji", r[2]}, {"slot", 3}});
    f.clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(f.calls.find(*s)->groupReactions, (std::map<std::string, std::string>{{"slot-3", r[2]}}));
    f.clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(f.calls.find(*s)->groupReactions.empty());

    f.send(s, {{"t", "call-polls"}, {"polls", {{{"question", "Lunch?"}}}}});
    EXPECT_EQ(f.calls.find(*s)->groupPolls->size(), 1u);
}

TEST(CallState, TheCustomersActionsGoToTheFirstPartyAndEndSparesHeldOnes) {
    CallFixture f;
    f.calls.raiseHand(true);  // nobody: nothing
    auto a = f.add("A"), b = f.add("B");
    a->held = true;
    f.calls.raiseHand(true);
    f.calls.sendCallControl("mute", 2);  // not a co-host: nothing
    f.calls.sendPollAction({{"t", "call-poll-vote"}, {"poll", 1}});
    EXPECT_EQ(a->types(), (std::vector<std::string>{"call-hand", "call-poll-vote"}));
    EXPECT_TRUE(b->sent.empty());
    EXPECT_EQ(f.calls.primaryCallSession(), b);

    f.calls.resumeHeldCall();
    EXPECT_EQ(f.host->takeEvents(), "switch A");
    f.calls.updateChatFileSending();
    ASSERT_TRUE(f.host->chatSender);
    f.host->chatSender("F1", "/tmp/x");
    EXPECT_EQ(f.host->takeEvents(), "file F1 to A {\"role\":\"customer\",\"sender\":\"Customer\"}; "
                                    "file F1 to B {\"role\":\"customer\",\"sender\":\"Customer\"}");
    f.calls.endCalls();
    EXPECT_EQ(f.host->takeEvents(), "end B");
    // Everyone left is held: the first one ends.
    auto c = f.add("C");
    c->held = true;
    f.calls.endCalls();
    EXPECT_EQ(f.host->takeEvents(), "end A");
    f.host->list.clear();
    f.calls.updateChatFileSending();
    EXPECT_FALSE(f.host->chatSender);
    f.calls.resumeHeldCall();
    EXPECT_EQ(f.host->takeEvents(), "");
}

TEST(CallState, OnlyTheHubItselfMakesThisComputerItsSuccessor) {
    CallFixture f;
    auto hub = f.add("H");
    hub->groupCall = "C", hub->remoteID = "123456789", hub->resumeToken = "tok";
    auto other = f.add("O");
    other->groupCall = "C", other->remoteID = "999888777";
    const Json plan{{"t", "call-successor"}, {"people", {{{"id", "1"}}, {{"id", "2"}}}}, {"call", "C"}, {"hub", "123456789"}};
    Json noHub = plan;
    noHub.erase("hub");
    f.send(other, plan);   // names another hub
    f.send(hub, noHub);    // names no hub at all
    EXPECT_EQ(f.logs.count("a plan from outside a group call's hub \u2013 not taken"), 2u);
    EXPECT_FALSE(f.calls.successorPlan);

    f.send(hub, plan);
    ASSERT_TRUE(f.calls.successorPlan);
    EXPECT_EQ(f.host->successorToken, "tok");
    EXPECT_TRUE(f.logs.contains("successor of the group call's hub (2 pass(es))"));
    EXPECT_EQ(f.host->takeEvents(), "backup plan 2");

    f.send(other, {{"t", "call-takeover"}});
    EXPECT_TRUE(f.logs.contains("a takeover asked by another call than the plan's \u2013 not taken"));
    f.send(other, {{"t", "call-ending"}});
    f.send(hub, {{"t", "call-polls-copy"}, {"polls", Json::array()}});
    EXPECT_EQ(f.calls.successorPlan->polls->value("t", ""), "call-polls-copy");
    f.send(hub, {{"t", "call-takeover"}, {"without", "2"}});
    EXPECT_EQ(f.host->takeEvents(), "take over 1 asked");
    EXPECT_EQ(f.host->plansTaken[0].people.size(), 1u);
    EXPECT_EQ(f.host->plansTaken[0].message["people"].size(), 1u);
    f.host->takeovers[0]();
    EXPECT_EQ(hub->sent.back(), (Json{{"t", "call-takeover-done"}}));
    EXPECT_TRUE(f.host->counted.empty());  // a takeover the hub asked for is not timed
    f.clock.advance(std::chrono::seconds(8));
    EXPECT_EQ(f.host->takeEvents(), "backup stop");
}

TEST(CallState, BackupVoiceGoesOutOnlyWithRoomInTheLimits) {
    struct Case {
        bool forbidden;
        double up, down;
        bool voice;
    } cases[] = {{false, 0, 0, true},      {false, 100'000, 0, false}, {true, 0, 0, false},
                 {false, 0, 300'000, true}, {false, 1e12, 200'000, false}, {false, -5, NAN, true}};
    for (const auto& c : cases) EXPECT_EQ(CallState::backupSendsVoice(c.forbidden, c.up, c.down), c.voice) << c.up << " " << c.down;
    CallFixture f;
    auto s = f.add("A");
    f.send(s, {{"t", "call-backup"}, {"kind", "offer"}});  // not in a group call
    s->groupCall = "C", s->groupAgreed = true;
    f.host->upLimit = 100'000;
    f.send(s, {{"t", "call-backup"}, {"kind", "offer"}});
    EXPECT_EQ(f.host->takeEvents(), "backup listen");
}

// The hub watch on the manual clock: a successor of hub H in call C with two people.
struct WatchFixture : CallFixture {
    std::shared_ptr<SentSession> hub = add("H");
    WatchFixture(bool steady, bool lan = false) {
        hub->groupCall = "C", hub->remoteID = "123456789";
        link().heard = link().seen = dispatch::wallNow();
        Json people = {{{"id", "1"}}, {{"id", "2"}}};
        if (lan) people[1]["lan"] = "10.0.0.9";
        send(hub, {{"t", "call-successor"}, {"people", people}, {"call", "C"}, {"hub", "123456789"},
                   {"epoch", 5}, {"steady", steady}});
        host->takeEvents();
    }
    CallLink& link() { return host->links[hub.get()]; }
    void tick(double seconds) { clock.advance(std::chrono::milliseconds(static_cast<int>(seconds * 1000))); }
};

TEST(HubWatch, AConnectedHubIsNeverProbedUnlessThePlanIsSteady) {
    WatchFixture f(false);
    f.tick(90);
    EXPECT_TRUE(f.host->probes.empty());
    EXPECT_FALSE(f.calls.hubLostSince);
    EXPECT_TRUE(f.calls.successorPlan);
}

TEST(HubWatch, AQuietSteadyHubIsProbedEveryTwoSecondsAndGivenUpAfterSixty) {
    WatchFixture g(true);
    g.tick(2.25);
    ASSERT_EQ(g.host->probes.size(), 1u);
    g.tick(1);
    EXPECT_EQ(g.host->probes.size(), 1u);  // one probe at a time
    g.host->probes[0](false);
    EXPECT_EQ(g.host->takeEvents(), "probe; quiet result no");
    g.tick(2);
    EXPECT_EQ(g.host->probes.size(), 2u);  // again 2 s after the last one
    g.tick(60);
    EXPECT_FALSE(g.calls.successorPlan);
    EXPECT_NE(g.host->takeEvents().find("drop successor (the hub not heard for 60 s)"), std::string::npos);
}

TEST(HubWatch, ALostHubIsTakenOverAfterSixSecondsWhenTheServerAnswers) {
    WatchFixture f(false);
    f.calls.groupEpochs["C"] = 7;
    f.hub->connected = false;
    f.tick(5.75);
    EXPECT_TRUE(f.host->probes.empty());
    f.tick(0.5);
    ASSERT_EQ(f.host->probes.size(), 1u);
    f.host->probes[0](true);
    EXPECT_EQ(f.host->counted, std::vector<std::string>{"failover_hub_gone"});
    EXPECT_TRUE(f.logs.contains("taking over the group call (the hub is gone)"));
    EXPECT_EQ(f.host->takeEvents(), "probe; take over 8 lost; end H hub-replaced");
    EXPECT_EQ(f.calls.groupEpochs["C"], 8);
    f.tick(2.5);
    f.host->takeovers[0]();
    EXPECT_EQ(f.host->counted.back(), "failover_under_10s");  // 6.25 s of silence and 2.5 s to finish
    // No party and no plan: the watch stops itself.
    f.tick(0.25);
    EXPECT_FALSE(f.calls.hubWatchRunning());
}

TEST(HubWatch, ASilentServerWaitsUnlessSomeoneIsOnTheLocalNetwork) {
    for (bool lan : {false, true}) {
        SCOPED_TRACE(lan);
        WatchFixture f(false, lan);
        f.hub->connected = false;
        f.tick(6.25);
        ASSERT_EQ(f.host->probes.size(), 1u);
        f.host->probes[0](false);
        EXPECT_EQ(f.logs.contains("the hub is gone, but the server doesn't answer here either \u2013 waiting"), !lan);
        EXPECT_EQ(!f.calls.successorPlan, lan);
    }
}

TEST(HubWatch, FailoverFiguresCountTheSilenceAndTheTakeover) {
    struct Case {
        double silence;
        const char* figure;
    } cases[] = {{0.4, "failover_under_3s"}, {7, "failover_under_10s"}, {8, "failover_slower"}};
    for (const auto& c : cases) {
        CallFixture g;
        auto start = dispatch::wallNow();
        g.clock.advance(std::chrono::milliseconds(2500));
        g.calls.takeoverDone({}, c.silence, start);
        EXPECT_EQ(g.host->counted, std::vector<std::string>{c.figure}) << c.silence;
    }
}

TEST(HubWatch, LinkFactsGoToAgreedGroupPartiesEveryTenSeconds) {
    CallFixture f;
    auto a = f.add("A"), b = f.add("B");
    a->groupCall = "C", a->groupAgreed = true;
    f.host->links[a.get()].hasPeerConnection = true;
    f.calls.startHubWatch();
    f.clock.advance(std::chrono::milliseconds(250));
    ASSERT_EQ(a->types(), std::vector<std::string>{"call-link"});
    EXPECT_EQ(a->sent[0]["rtt"], 12);
    EXPECT_TRUE(b->sent.empty());
    f.clock.advance(std::chrono::seconds(9));
    EXPECT_EQ(a->sent.size(), 1u);
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(a->sent.size(), 2u);
}

}  // namespace
}  // namespace kn
