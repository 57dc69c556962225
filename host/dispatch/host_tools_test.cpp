#include "host/dispatch/host_tools.h"

#include <gtest/gtest.h>

#include "host/dispatch/host_control.h"
#include "host/dispatch/sent_session.h"

namespace kn {
namespace {

using netwatch::ipv4Value;

struct ToolsFixture {
    dispatch::ManualClock clock;
    std::shared_ptr<testing::SentSession> session =
        std::make_shared<testing::SentSession>("S", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    ControlFacts facts = [] {
        ControlFacts f;
        f.allowControl = true;
        f.permissions.tunnel = true;
        return f;
    }();
    std::vector<std::string> notes;
    HostTools::UpdateList updates = std::vector<system::SoftwareUpdate>{};
    std::vector<std::string> installs;  // "label user password"
    std::vector<std::string> vpnCalls;
    bool vpnRuns = false, macOnly = false;
    std::vector<std::vector<netwatch::LocalNetwork>> listed;

    std::unique_ptr<HostControl> make() {
        HostControl::Parts parts;
        auto& t = parts.tools;
        t.listUpdates = [this](std::function<void(HostTools::UpdateList)> done) { done(updates); };
        t.installUpdate = [this](const std::string& label, const std::optional<std::string>& user,
                                 const std::optional<std::string>& password, std::function<void(std::string)> progress,
                                 std::function<void(system::InstallResult)> done) {
            installs.push_back(label + " " + user.value_or("-") + " " + password.value_or("-"));
            progress("Unpacking");
            done({false, "no room", true});
        };
        t.addToNote = [this](const ControlledSession&, const std::string& text) {
            if (std::find(notes.begin(), notes.end(), text) == notes.end()) notes.push_back(text);
        };
        t.startPrivateNetwork = [this](ControlledSession&, bool network, const std::vector<std::int64_t>& free) {
            std::string text = network ? "start network" : "start";
            for (auto n : free) text += " " + std::to_string(n);
            vpnCalls.push_back(text);
        };
        t.hasPrivateNetwork = [this](const ControlledSession&) { return vpnRuns; };
        t.endPrivateNetwork = [this](ControlledSession&) { vpnCalls.push_back("end"); };
        t.refreshPrivateNetworkSessions = [this] { vpnCalls.push_back("refresh"); };
        t.tunnelsReachThisComputerOnly = [this] { return macOnly; };
        t.router = [] { return std::string("192.168.1.1"); };
        t.ownNetworks = [](const std::vector<int>& blocks) {
            return std::vector<netwatch::LocalNetwork>{{"eth0", *ipv4Value("192.168.1.0"), 24,
                                                        (100u << 24) | (static_cast<std::uint32_t>(blocks.front()) << 16)}};
        };
        t.listDevices = [this](std::vector<netwatch::LocalNetwork> networks,
                               std::function<void(std::vector<netwatch::Device>)> done) {
            listed.push_back(networks);
            done({{*ipv4Value("192.168.1.5"), *ipv4Value("100.78.1.5"), "This computer", true}});
        };
        return std::make_unique<HostControl>(ControlDispatcher::Services{}, std::move(parts));
    }
    void send(const Json& message) {
        control->dispatcher.handleControlMessage(message, session, facts);
        clock.runUntilIdle();
    }
    std::unique_ptr<HostControl> control = make();
};

TEST(HostTools, UpdatesListedAfterTheCheckingAnswer) {
    ToolsFixture f;
    f.updates = std::vector<system::SoftwareUpdate>{{"bash", "bash", "5.2", false, true}};
    f.send({{"t", "updates"}});
    f.updates = std::unexpected(std::string("apt is busy"));
    f.send({{"t", "updates"}});
    ASSERT_EQ(f.session->sent.size(), 4u);
    EXPECT_EQ(f.session->sent[0], (Json{{"t", "updates"}, {"state", "checking"}}));
    EXPECT_EQ(f.session->sent[1],
              (Json{{"t", "updates"},
                    {"items", {{{"label", "bash"}, {"title", "bash"}, {"version", "5.2"}, {"restart", false}, {"recommended", true}}}}}));
    EXPECT_EQ(f.session->sent[3], (Json{{"t", "updates"}, {"error", "apt is busy"}}));
    // The login-window agent and other modes get nothing at all.
    f.facts.loginWindowAgent = true;
    f.send({{"t", "updates"}});
    EXPECT_EQ(f.session->sent.size(), 4u);
}

TEST(HostTools, AnInstallationIsNotedOnceWithProgressAndItsEnd) {
    ToolsFixture f;
    f.send({{"t", "updates-install"}, {"label", "bash"}, {"user", "anna"}, {"password", "pw"}});
    f.send({{"t", "updates-install"}, {"label", "bash"}, {"user", "anna"}, {"password", "pw"}});
    f.send({{"t", "updates-install"}, {"label", "bash"}, {"user", "anna"}, {"password", "p\nw"}});
    f.send({{"t", "updates-install"}, {"user", "anna"}});  // no label: dropped
    EXPECT_EQ(f.installs, (std::vector<std::string>{"bash anna pw", "bash anna pw", "bash - -"}));
    EXPECT_EQ(f.notes, (std::vector<std::string>{"Installing update \u201C" "bash\u201D (technician, as anna)",
                                                 "Installing update \u201C" "bash\u201D (technician)"}));
    ASSERT_EQ(f.session->sent.size(), 6u);
    EXPECT_EQ(f.session->sent[0], (Json{{"t", "updates-progress"}, {"label", "bash"}, {"p", "Unpacking"}}));
    EXPECT_EQ(f.session->sent[1],
              (Json{{"t", "updates-installed"}, {"label", "bash"}, {"ok", false}, {"restart", true}, {"error", "no room"}}));
}

TEST(HostTools, PrivateNetworkSwitch) {
    ToolsFixture f;
    f.send({{"t", "vpn"}, {"on", true}});
    f.send({{"t", "vpn"}, {"on", true}, {"network", true}, {"free", {80, 81}}});
    f.send({{"t", "vpn"}, {"on", true}, {"free", {80, "x"}}});  // not integers: the default
    f.send({{"t", "vpn"}, {"on", false}});                       // nothing runs: nothing changes
    f.vpnRuns = true;
    f.send({{"t", "vpn"}});
    EXPECT_EQ(f.vpnCalls, (std::vector<std::string>{"start 78 79 80 81 82 83 84 85", "start network 80 81",
                                                    "start 78 79 80 81 82 83 84 85", "end", "refresh"}));
    // Without a gateway the device list is not answered.
    f.send({{"t", "vpn-devices"}});
    EXPECT_TRUE(f.session->sent.empty());
}

TEST(HostTools, TunnelDevicesWithTheRouterUnlessOnlyThisComputer) {
    ToolsFixture f;
    f.send({{"t", "tunnel-devices"}});
    f.macOnly = true;
    f.send({{"t", "tunnel-devices"}});
    f.facts.permissions.tunnel = false;
    f.send({{"t", "tunnel-devices"}});
    ASSERT_EQ(f.session->sent.size(), 2u);
    EXPECT_EQ(f.session->sent[0],
              (Json{{"t", "tunnel-devices"},
                    {"devices", {{{"ip", "192.168.1.5"}, {"stand", "100.78.1.5"}, {"name", "This computer"}, {"own", true}}}},
                    {"router", "192.168.1.1"}}));
    EXPECT_EQ(f.session->sent[1], (Json{{"t", "tunnel-devices"}, {"devices", Json::array()}, {"router", ""}}));
    ASSERT_EQ(f.listed.size(), 1u);
    EXPECT_EQ(f.listed[0][0].mapped, *ipv4Value("100.78.0.0"));
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

TEST(HostTools, AnotherUsersSessionAnsweredByItsOutcome) {
    dispatch::ManualClock clock;
    std::vector<std::string> notes, asked;
    HostControl::Parts parts;
    parts.addToNote = [&](const ControlledSession&, const std::string& text) { notes.push_back(text); };
    HostControl control(ControlDispatcher::Services{}, std::move(parts));
    std::vector<UserSessionAnswer> answers = {
        {UserSessionAnswer::Kind::granted, "123456789", "pass", "Ben Berg", true, false, false, false, ""},
        {UserSessionAnswer::Kind::notRunning, "", "", "", false, true, false, true, ""},
        {UserSessionAnswer::Kind::failed, "", "", "", false, false, false, false, "wrong password"},
        {UserSessionAnswer::Kind::own, "", "", "", false, false, false, false, ""}};
    std::size_t next = 0;
    std::function<void(UserSessionAnswer)> held;
    control.openUserSession = [&](const std::string& user, const std::string& password, const TechnicianIdentity& t,
                                  std::function<void(UserSessionAnswer)> done) {
        asked.push_back(user + "/" + password + "/" + t.name);
        if (next < answers.size()) done(answers[next++]);
        else held = std::move(done);
    };
    auto session = std::make_shared<testing::SentSession>("S", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    session->technician.name = "Tess";
    ControlFacts facts;
    facts.allowControl = true;
    auto send = [&](const Json& m) {
        control.dispatcher.handleControlMessage(m, session, facts);
        clock.runUntilIdle();
    };
    for (int i = 0; i < 4; ++i) send({{"t", "user-session"}, {"user", "ben"}, {"password", "pw"}});
    send({{"t", "user-session"}, {"user", ""}, {"password", "pw"}});                    // an empty name: dropped
    send({{"t", "user-session"}, {"user", "ben"}, {"password", std::string(1025, 'x')}});  // too long: dropped
    ASSERT_EQ(session->sent.size(), 4u);
    EXPECT_EQ(session->sent[0], (Json{{"t", "user-session"}, {"user", "ben"}, {"id", "123456789"}, {"pass", "pass"},
                                      {"onConsole", true}, {"name", "Ben Berg"}}));
    EXPECT_EQ(session->sent[1], (Json{{"t", "user-session"}, {"user", "ben"}, {"error", "not-running"}, {"agent", true},
                                      {"session", false}, {"app", true}}));
    EXPECT_EQ(session->sent[2], (Json{{"t", "user-session"}, {"user", "ben"}, {"error", "wrong password"}}));
    EXPECT_EQ(session->sent[3], (Json{{"t", "user-session"}, {"user", "ben"}, {"own", true}}));
    EXPECT_EQ(notes, std::vector<std::string>{"Session of Ben Berg on this computer opened with their password (technician)"});
    EXPECT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0], "ben/pw/Tess");
    // An answer for a session that has gone by then goes nowhere.
    send({{"t", "user-session"}, {"user", "ben"}, {"password", "pw"}});
    ASSERT_TRUE(held);
    std::weak_ptr<testing::SentSession> weak = session;
    session.reset();
    EXPECT_TRUE(weak.expired());
    held(answers[0]);
    EXPECT_EQ(notes.size(), 1u);
}

}  // namespace
}  // namespace kn
