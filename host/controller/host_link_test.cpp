// The host's server link and the server's messages, on the manual clock.

#include <gtest/gtest.h>

#include "host/controller/controller_test_support.h"
#include "host/controller/login_window_agent.h"
#include "platform/log/log.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using testing::ControllerFixture;
using testing::RecordingSession;
using testing::recorded;

std::vector<long long> gaps(const std::vector<long long>& t) {
    std::vector<long long> out;
    for (std::size_t i = 1; i < t.size(); ++i) out.push_back((t[i] - t[i - 1] + 500) / 1000);
    return out;
}

TEST(HostLink, RetriesBackOffAndReset) {
    ControllerFixture f(false, /*failLink=*/true);
    auto& host = f.start();
    EXPECT_EQ(host.signaling.role, "host");
    f.clock.advance(100s);
    auto hellos = f.times("hello");
    ASSERT_GE(hellos.size(), 8u);
    auto g = gaps(hellos);
    EXPECT_EQ(std::vector<long long>(g.begin(), g.begin() + 7),
              (std::vector<long long>{1, 2, 4, 8, 16, 30, 30}));
    EXPECT_EQ(host.status, HostController::Status::offline);
    EXPECT_EQ(host.backoff, 30);

    // A network change says hello at once and starts again from 1 s.
    f.bodies.clear();
    host.networkChanged();
    f.clock.advance(4s);
    EXPECT_EQ(gaps(f.times("hello")), (std::vector<long long>{1, 2}));

    // Dormant: no retries; leaving dormancy says hello again.
    host.setDormant(true, "The user signed in.");
    f.clock.advance(60s);
    f.bodies.clear();
    f.clock.advance(100s);
    EXPECT_TRUE(f.times("hello").empty());
    host.setDormant(false, "");
    f.clock.runUntilIdle();
    EXPECT_EQ(f.times("hello").size(), 1u);
}

TEST(HostLink, OpenLinkResetsTheDelayAndARouteChangeRetriesAfterOneSecond) {
    ControllerFixture f;
    auto& host = f.start();
    host.backoff = 16;
    host.linkOpened();
    EXPECT_EQ(host.backoff, 1);
    f.bodies.clear();
    host.routeChanged();
    EXPECT_EQ(host.status, HostController::Status::offline);
    f.clock.advance(999ms);
    EXPECT_TRUE(f.times("hello").empty());
    f.clock.advance(1ms);
    EXPECT_EQ(f.times("hello").size(), 1u);
    EXPECT_EQ(host.status, HostController::Status::connecting);
}

TEST(HostLink, MayNotRegisterMeansNoRetry) {
    ControllerFixture f(false, true);
    auto& host = f.start();
    host.mayRegister = [] { return false; };
    f.bodies.clear();
    f.clock.advance(120s);
    EXPECT_TRUE(f.times("hello").empty());
}

TEST(HostLink, LANOnlyEndsOnlyServerSessionsAndLeavingItSaysHello) {
    ControllerFixture f;
    bool listening = true;
    f.services.lanListening = [&] { return listening; };
    std::vector<std::string> ended;
    f.services.endSession = [&](const std::shared_ptr<ControlledSession>& s, bool, std::optional<std::string>,
                                std::optional<std::string> code, bool final) {
        ended.push_back(s->id + " " + code.value_or("") + (final ? " final" : ""));
        auto list = f.host->sessions;
        std::erase(list, s);
        f.host->setSessions(list);
    };
    auto& host = f.start();
    auto server = std::make_shared<RecordingSession>("a", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    auto lan = std::make_shared<RecordingSession>("b", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    lan->viaLAN = true;
    host.setSessions({server, lan});
    (void)f.defaults->set("lanMode", "only");
    f.clock.runUntilIdle();
    EXPECT_TRUE(host.lanOnly);
    ASSERT_EQ(host.sessions.size(), 1u);
    EXPECT_EQ(host.sessions[0]->id, "b");
    EXPECT_EQ(ended, std::vector<std::string>{"a remote-lan-only final"});
    EXPECT_TRUE(server->closed);
    EXPECT_FALSE(lan->closed);
    EXPECT_EQ(host.status, HostController::Status::online);
    // The visibility alone changes nothing of the link.
    f.bodies.clear();
    (void)f.defaults->set("lanVisible", true);
    f.clock.runUntilIdle();
    EXPECT_TRUE(f.times("hello").empty());
    (void)f.defaults->set("lanMode", "on");
    f.clock.runUntilIdle();
    EXPECT_FALSE(host.lanOnly);
    EXPECT_EQ(f.times("hello").size(), 1u);
}

TEST(HostLink, LANOnlyAtStartSendsNoHelloAndShowsTheLANID) {
    ControllerFixture f;
    (void)f.defaults->remove("hostID");
    (void)f.defaults->set("lanMode", "only");
    auto& host = f.start();
    EXPECT_TRUE(f.times("hello").empty());
    EXPECT_EQ(host.id.size(), 9u);
    EXPECT_EQ(host.id, f.defaults->string("lanLocalID"));
    EXPECT_EQ(host.status, HostController::Status::offline);
}

TEST(HostLink, NetworkCardsReadAgainAskForANewHelloWhenTheyDiffer) {
    ControllerFixture f;
    (void)f.defaults->set("wakeOnLANMACs", Json{"aa:aa:aa:aa:aa:aa"});
    std::vector<std::string> cards{"bb:bb:bb:bb:bb:bb"};
    f.services.readMACs = [&] { return cards; };
    auto& host = f.start();
    // The kept list went out with the first hello; the cards read afterwards replace it.
    ASSERT_FALSE(f.bodies.empty());
    EXPECT_EQ(f.bodies[0]["macs"], Json{"aa:aa:aa:aa:aa:aa"});
    EXPECT_EQ(host.signaling.helloExtras.at("macs"), Json{"bb:bb:bb:bb:bb:bb"});
    EXPECT_EQ(f.defaults->stringArray("wakeOnLANMACs"), cards);
    EXPECT_TRUE(host.helloPending);  // the link is not open: it waits
}

TEST(HostLink, DormantTwiceEndsSessionsOnce) {
    ControllerFixture f;
    auto& host = f.start();
    host.setSessions({std::make_shared<RecordingSession>("a", TechnicianIdentity{}, ControlledSession::Mode::screen, true)});
    host.setDormant(true, "The user signed in.");
    host.setDormant(true, "The user signed in.");
    int byes = 0;
    for (auto& m : f.sent()) byes += m.t == "bye";
    EXPECT_EQ(byes, 1);
    EXPECT_TRUE(host.sessions.empty());
    f.clock.advance(1s);
    EXPECT_EQ(host.status, HostController::Status::offline);
}

TEST(ServerMessages, RegisteredByeSignalAndUnknown) {
    ControllerFixture f;
    auto& host = f.start();
    SignalMessage reg("registered");
    reg.id = "555666777";
    reg.token = "tok";
    reg.ice = std::vector<IceServerConfig>{{{"stun:example.org"}, std::nullopt, std::nullopt, std::nullopt}};
    host.handleServerMessage(reg);
    EXPECT_EQ(host.status, HostController::Status::online);
    EXPECT_EQ(host.id, "555666777");
    EXPECT_FALSE(f.defaults->string("hostToken")) << "a credential: kept in the keychain, not the settings";
    EXPECT_EQ(*f.keychain->read("hostToken"), "tok");
    EXPECT_EQ(host.signaling.hostID, "555666777");
    ASSERT_TRUE(hostRegistration());
    EXPECT_EQ(hostRegistration()->id, "555666777");
    EXPECT_FALSE(host.serverWakesWithAlert);

    // A request with an empty ICE list keeps the registration's servers.
    auto req = testing::request();
    req.ice = std::vector<IceServerConfig>{};
    host.handleServerMessage(req);
    EXPECT_EQ(host.ice.size(), 1u);
    ASSERT_TRUE(f.panels.showing());

    // A "bye" for a request still asked withdraws its panel.
    SignalMessage bye("bye");
    bye.sid = "s1";
    bye.code = "technician-quit";
    bye.final = true;
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view l) { lines.emplace_back(l); });
    host.handleServerMessage(bye);
    log::setObserver({});
    EXPECT_FALSE(f.panels.showing());
    EXPECT_EQ(f.lastSent()->reason, "dismissed");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Kestrelon host: bye (technician-quit, final)"), lines.end());

    // "signal" reaches its session; unknown types are dropped.
    auto session = std::make_shared<RecordingSession>("x", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    host.setSessions({session});
    SignalMessage sig("signal");
    sig.sid = "x";
    sig.data = SignalData{};
    host.handleServerMessage(sig);
    EXPECT_EQ(session->signals.size(), 1u);
    host.handleServerMessage(SignalMessage("nonsense"));
    bye.sid = "x";
    bye.code.reset();
    bye.final.reset();
    host.handleServerMessage(bye);
    EXPECT_TRUE(host.sessions.empty());
}

TEST(SessionLookups, QuestionsAndBuilders) {
    ControllerFixture f;
    auto& host = f.start();
    auto make = [](std::string id, ControlledSession::Mode mode, bool connected) {
        auto s = std::make_shared<RecordingSession>(std::move(id), TechnicianIdentity{}, mode, true);
        s->connected = connected;
        return s;
    };
    auto empty = make("", ControlledSession::Mode::call, true);
    auto call = make("c", ControlledSession::Mode::call, false);
    host.setSessions({empty, call});
    EXPECT_FALSE(host.sessionWithOptionalID(std::nullopt));
    EXPECT_EQ(host.sessionWithOptionalID(std::string("")), empty);
    EXPECT_FALSE(HostController::someSessionNotCall({}));
    EXPECT_FALSE(HostController::someSessionNotCall(host.sessions));
    EXPECT_FALSE(HostController::anotherSessionConnected(host.sessions, *empty));
    EXPECT_TRUE(HostController::anotherSessionConnected(host.sessions, *call));
    EXPECT_EQ(HostController::connectedSessions(host.sessions).size(), 1u);
    EXPECT_EQ(HostController::networkStrings({{0x0A000001u, 8}}), std::vector<std::string>{"10.0.0.1/8"});
    EXPECT_TRUE(HostController::limitedData(std::string(65536, 'x')));
    EXPECT_FALSE(HostController::limitedData(std::string(65537, 'x')));
    host.setScreenHidden(true);
    EXPECT_TRUE(host.screenHiddenSnapshot);
}

TEST(ServerMessages, InviteAcceptedNames) {
    ControllerFixture f;
    std::vector<std::pair<std::string, std::string>> posted;
    f.services.postNotification = [&](const std::string&, const std::string& title, const std::string& body, const std::string&) {
        posted.emplace_back(title, body);
    };
    auto& host = f.start();
    SignalMessage m("invite-accepted");
    host.handleServerMessage(m);  // no ID: nothing
    m.id = "123456789";
    m.user = "Bo";
    m.computer = "";
    m.access = "once";
    host.handleServerMessage(m);
    m.user.reset();
    m.access = "unattended";
    host.handleServerMessage(m);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0], std::make_pair(std::string("Bo accepted your invitation"), std::string("One-time access granted. Connecting…")));
    EXPECT_EQ(posted[1].first, "123 456 789 accepted your invitation");
    EXPECT_EQ(posted[1].second, "Unattended access granted. Connecting…");
}


// At the login screen the link is kept only while the login window shows; somebody already signed in
// makes the controller dormant at once, and a probe that can't tell keeps no link.
TEST(LoginWindowAgent, RegistersOnlyWhileTheLoginWindowShows) {
    using Screen = LoginWindowAgent::Screen;
    struct Case {
        std::optional<Screen> screen;
        bool registers, dormant;
    } cases[] = {
        {Screen{true, false}, true, false},
        {Screen{false, true}, false, true},
        {std::nullopt, false, false},
    };
    for (auto& c : cases) {
        ControllerFixture f(true);
        auto& host = f.start();
        auto screen = c.screen;
        LoginWindowAgent::run(host, [&screen] { return screen; });
        f.clock.runUntilIdle();
        EXPECT_EQ(host.mayRegister(), c.registers);
        EXPECT_EQ(host.dormant, c.dormant);
        // The answer is asked anew each time: the login window coming back lets the link register.
        screen = Screen{true, false};
        EXPECT_TRUE(host.mayRegister());
    }
}

}  // namespace
}  // namespace kn
