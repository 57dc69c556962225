// The private network's host side against a fake helper, link, gateway and flows.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "host/controller/controller_test_support.h"
#include "platform/netwatch/local_networks.h"
#include "testing/log_capture.h"

namespace kn::testing {
namespace {

using Mode = ControlledSession::Mode;
using netwatch::ipv4Text;
using netwatch::ipv4Value;
using Answer = PrivateNetworkHelper::Answer;

struct FakeLink : HostVPNLink {
    std::vector<std::string>* ops;
    explicit FakeLink(std::vector<std::string>* o) : ops(o) {}
    void start(const std::shared_ptr<webrtc::DataChannel>&) override { ops->push_back("link start"); }
    void close() override { ops->push_back("link close"); }
    void setGateway(std::shared_ptr<VPNGateway>) override { ops->push_back("link gateway"); }
};

struct FakeGateway : VPNGateway {
    std::vector<std::string>* ops;
    explicit FakeGateway(std::vector<std::string>* o) : ops(o) {}
    // 100.64.1.0/24 stands for 192.168.1.0/24.
    std::optional<std::uint32_t> realAddress(std::uint32_t mapped) const override {
        if ((mapped & 0xFFFFFF00u) != 0x64400100u) return std::nullopt;
        return 0xC0A80100u | (mapped & 0xFFu);
    }
    void noteDestination(std::uint32_t address, std::uint16_t port, const std::string& protocol) override {
        ops->push_back(fmt::format("reached {}:{} {}", ipv4Text(address), port, protocol));
    }
};

struct FakeFlow : VPNFlowEndpoint {
    std::vector<std::string>* ops;
    explicit FakeFlow(std::vector<std::string>* o) : ops(o) {}
    void start() override { ops->push_back("flow start"); }
    void close() override { ops->push_back("flow close"); }
};

struct FakeHelper : PrivateNetworkHelper {
    State state = State::ready;
    std::optional<Error> installError, tunnelError;
    std::vector<std::string> ops;
    std::function<void(Answer)> pendingAnswer;
    std::shared_ptr<FakeGateway> gateway;
    State helperState() override { return state; }
    void installHelper(std::function<void(std::optional<Error>)> done) override {
        ops.push_back("install");
        if (!installError) state = State::ready;
        done(installError);
    }
    void openTunnel(const std::string& local, const std::string& remote,
                    std::function<void(Result<std::shared_ptr<HostVPNLink>>)> done) override {
        ops.push_back("tunnel " + local + " " + remote);
        if (tunnelError) return done(std::unexpected(*tunnelError));
        done(std::make_shared<FakeLink>(&ops));
    }
    std::string helperErrorText(const Error& e) override { return "helper: " + e.message; }
    std::vector<HostVPNNetwork> ownNetworks(const std::vector<std::int64_t>& free) override {
        ops.push_back(fmt::format("networks {}", free.front()));
        return {HostVPNNetwork{"Office", 0xC0A80100u, 24, 0x64400100u}};
    }
    void ask(const std::string& name, const std::vector<HostVPNNetwork>& networks, std::function<void(Answer)> done) override {
        ops.push_back(fmt::format("ask {} {}", name, networks.size()));
        pendingAnswer = std::move(done);
    }
    std::shared_ptr<VPNGateway> makeGateway(const std::vector<HostVPNNetwork>&, std::uint32_t technician) override {
        ops.push_back("gateway for " + ipv4Text(technician));
        gateway = std::make_shared<FakeGateway>(&ops);
        return gateway;
    }
    std::shared_ptr<VPNFlowEndpoint> makeFlow(const std::shared_ptr<webrtc::DataChannel>&, std::uint32_t, std::uint16_t) override {
        return std::make_shared<FakeFlow>(&ops);
    }
    std::vector<std::string> take() { return std::exchange(ops, {}); }
};

// A session whose channels are only their labels (the fakes never touch a channel).
struct VPNSession : RecordingSession {
    using RecordingSession::RecordingSession;
    std::vector<std::string> channels;
    bool channelsWork = true;
    std::shared_ptr<webrtc::DataChannel> makeDataChannel(const std::string& label, bool ordered,
                                                         std::optional<int> maxRetransmits) override {
        channels.push_back(fmt::format("{} {} {}", label, ordered ? "ordered" : "unordered",
                                       maxRetransmits ? std::to_string(*maxRetransmits) : "-"));
        if (!channelsWork) return nullptr;
        static int token;
        return std::shared_ptr<webrtc::DataChannel>(std::shared_ptr<void>(), reinterpret_cast<webrtc::DataChannel*>(&token));
    }
    std::vector<Json> states() const {
        std::vector<Json> out;
        for (auto& m : controls)
            if (m.value("t", "") == "vpn-state") out.push_back(m);
        return out;
    }
};

struct VPNFixture : ControllerFixture {
    explicit VPNFixture(bool loginWindow = false) : ControllerFixture(loginWindow) {
        services.privateNetwork = helper;
        services.postNotification = [this](const std::string&, const std::string& title, const std::string& body,
                                           const std::string&) { notices.push_back(title + " | " + body); };
        start();
    }
    std::shared_ptr<VPNSession> add(Mode mode, bool permitted) {
        TechnicianIdentity ana;
        ana.name = "Ana";
        auto s = std::make_shared<VPNSession>(fmt::format("s{}", host->sessions.size() + 1), ana, mode, permitted);
        s->connected = true;
        s->permissions.tunnel = permitted;
        s->logID = log->begin(SessionLogEntry{});
        auto list = host->sessions;
        list.push_back(s);
        host->setSessions(list);
        return s;
    }
    std::string note() const { return log->entries().empty() ? "" : log->entries().back().note; }
    std::shared_ptr<FakeHelper> helper = std::make_shared<FakeHelper>();
    std::vector<std::string> notices;
};

TEST(PrivateNetwork, TheDecisionTable) {
    struct Case {
        const char* name;
        Mode mode;
        bool permitted, network;
        Json settings;
        std::vector<std::string> ops;  // of the helper
        Json state;                   // the first "vpn-state" (its "state" and "reason")
    } cases[] = {
        {"permitted: opens at once, this computer only", Mode::screen, true, false, Json::object(),
         {"tunnel"}, {{"state", "on"}}},
        {"permitted with the network", Mode::screen, true, true, Json::object(), {"networks 78", "tunnel", "gateway"}, {{"state", "on"}}},
        {"scope mac offers nothing", Mode::screen, true, true, {{"tunnelScope", "mac"}}, {"networks 78", "tunnel"}, {{"state", "on"}}},
        {"no network access setting", Mode::screen, true, true, {{"allowNetworkAccess", false}}, {"tunnel"}, {{"state", "on"}}},
        {"a text setting counts as on", Mode::screen, true, false, {{"allowPrivateNetwork", "no"}}, {"tunnel"}, {{"state", "on"}}},
        {"not allowed", Mode::screen, true, false, {{"allowPrivateNetwork", false}}, {}, {{"state", "off"}, {"reason", "not-allowed"}}},
        {"a files session is asked", Mode::files, true, false, Json::object(), {"ask Ana 0"}, {{"state", "asking"}}},
        {"no tunnel permission: asked", Mode::screen, false, true, Json::object(), {"networks 78", "ask Ana 1"}, {{"state", "asking"}}},
    };
    for (auto& c : cases) {
        VPNFixture f;
        for (auto& [key, value] : c.settings.items()) (void)f.defaults->set(key, value);
        auto s = f.add(c.mode, c.permitted);
        f.host->startPrivateNetwork(s, c.network, std::nullopt);
        std::vector<std::string> ops;
        for (auto& op : f.helper->take())
            if (op.rfind("link", 0) != 0) ops.push_back(op.substr(0, op.rfind("tunnel", 0) == 0 ? 6 : op.rfind("gateway", 0) == 0 ? 7 : op.size()));
        EXPECT_EQ(ops, c.ops) << c.name;
        ASSERT_FALSE(s->states().empty()) << c.name;
        Json first = s->states().front();
        first.erase("t");
        first.erase("you");
        first.erase("peer");
        first.erase("networks");
        EXPECT_EQ(first, c.state) << c.name;
    }
    VPNFixture agent(true);
    auto s = agent.add(Mode::screen, true);
    agent.host->startPrivateNetwork(s, true, std::nullopt);
    EXPECT_EQ(s->states(), (std::vector<Json>{{{"t", "vpn-state"}, {"state", "off"}, {"reason", "unsupported"}}}));
}

TEST(PrivateNetwork, UpWithTheNetworkTellsBothSidesAndEndsWithThePermission) {
    VPNFixture f;
    LogCapture logs;
    auto s = f.add(Mode::screen, true);
    f.host->startPrivateNetwork(s, true, std::vector<std::int64_t>{100});
    f.host->startPrivateNetwork(s, true, std::nullopt);  // a second "on" while up changes nothing
    EXPECT_EQ(s->channels, (std::vector<std::string>{"vpn unordered 0"}));
    ASSERT_EQ(s->states().size(), 1u);
    auto on = s->states()[0];
    EXPECT_EQ(on["state"], "on");
    auto you = on["you"].get<std::string>(), peer = on["peer"].get<std::string>();
    auto youValue = ipv4Value(you), peerValue = ipv4Value(peer);
    ASSERT_TRUE(youValue && peerValue);
    EXPECT_EQ(*youValue >> 16, 0x644Du);  // 100.77
    EXPECT_EQ(*youValue % 4, 1u);
    EXPECT_EQ(*peerValue, *youValue + 1);
    EXPECT_EQ(on["networks"], (Json::array({{{"name", "Office"}, {"network", "192.168.1.0"}, {"prefix", 24}, {"mapped", "100.64.1.0"}}})));
    EXPECT_TRUE(logs.contains("Kestrelon VPN: private network by the session's permission (192.168.1.0/24)"));
    EXPECT_EQ(f.note(), "Private network with Ana \u00B7 Network access for Ana: 192.168.1.0/24");
    ASSERT_EQ(f.notices.size(), 1u);
    EXPECT_EQ(f.notices[0], "Private network with Ana | Ana can reach this computer and the devices of your network "
                            "(192.168.1.0/24). The tray shows each one. It ends with the session.");
    EXPECT_EQ(f.host->vpnSessions, (std::vector<std::string>{s->id}));
    EXPECT_EQ(f.helper->take(), (std::vector<std::string>{"networks 100", "tunnel " + peer + " " + you, "link start",
                                                          "gateway for " + you, "link gateway"}));

    // The technician's connections: refused outside the offered network, with port 0 or a bad id.
    for (auto [conn, host, port] : {std::tuple{"c1", "100.64.2.5", 80}, {"c2", "100.64.1.5", 0}, {"c|3", "100.64.1.5", 80},
                                    {"c4", "100.64.1", 80}, {"", "100.64.1.5", 80}})
        f.host->openPrivateNetworkFlow(s, conn, host, port);
    EXPECT_EQ(s->channels.size(), 1u);
    EXPECT_TRUE(logs.contains("Kestrelon VPN: connection to 100.64.2.5:80 refused (not an allowed network)"));
    f.host->openPrivateNetworkFlow(s, "c\u00E9-5", "100.64.1.5", 443);
    EXPECT_EQ(s->channels.back(), "vflow|c\u00E9-5|192.168.1.5|443 ordered -");
    ASSERT_EQ(s->vpn.flows.size(), 1u);
    s->vpn.flows.begin()->second->onUsed();
    EXPECT_EQ(f.helper->take(), (std::vector<std::string>{"flow start", "reached 192.168.1.5:443 TCP"}));

    // What the technician reached: the last 50, each noted once.
    for (int i = 0; i < 51; ++i) f.helper->gateway->onDestination(fmt::format("192.168.1.{}:80", i % 51));
    f.helper->gateway->onDestination("192.168.1.50:80");
    EXPECT_EQ(s->vpn.reached.size(), 50u);
    EXPECT_EQ(s->vpn.reached.front(), "192.168.1.2:80");
    EXPECT_EQ(f.log->entries().back().note.find("192.168.1.50:80"), f.log->entries().back().note.rfind("192.168.1.50:80"));

    // Losing the tunnel permission ends a network the permission opened.
    s->permissions.tunnel = false;
    f.host->applyPermissions(s);
    EXPECT_TRUE(logs.contains("Kestrelon VPN: private network ended with the permission"));
    EXPECT_EQ(s->states().back(), (Json{{"t", "vpn-state"}, {"state", "off"}, {"reason", "ended"}}));
    EXPECT_FALSE(s->vpn.link);
    EXPECT_TRUE(s->vpn.flows.empty() && s->vpn.reached.empty());
    EXPECT_TRUE(f.host->vpnSessions.empty());
    EXPECT_EQ(f.helper->take(), (std::vector<std::string>{"link close", "flow close"}));
}

TEST(PrivateNetwork, TheCustomersAnswerAndWhatFails) {
    {  // "this computer only": no networks, the notification names both addresses; a permission change keeps it
        VPNFixture f;
        auto s = f.add(Mode::files, true);
        f.host->startPrivateNetwork(s, true, std::nullopt);
        f.helper->pendingAnswer(Answer::thisMac);
        auto on = s->states().back();
        EXPECT_EQ(on["state"], "on");
        EXPECT_FALSE(on.contains("networks"));
        ASSERT_EQ(f.notices.size(), 1u);
        EXPECT_EQ(f.notices[0], "Private network with Ana | This computer: " + on["peer"].get<std::string>() + " \u00B7 Ana: " +
                                    on["you"].get<std::string>() + ". It ends with the session.");
        s->permissions.tunnel = false;
        f.host->applyPermissions(s);
        EXPECT_TRUE(s->vpn.link);
        f.host->endSession(s, false, std::nullopt, std::nullopt, true);  // the session's end ends it
        EXPECT_FALSE(s->vpn.link);
    }
    struct Case {
        const char* name;
        std::function<void(VPNFixture&, VPNSession&)> arrange;
        Answer answer;
        Json last;
    } cases[] = {
        {"declined", [](VPNFixture&, VPNSession&) {}, Answer::deny, {{"state", "off"}, {"reason", "declined"}}},
        {"helper missing, installed", [](VPNFixture& f, VPNSession&) { f.helper->state = PrivateNetworkHelper::State::notInstalled; },
         Answer::network, {{"state", "on"}}},
        {"helper install fails", [](VPNFixture& f, VPNSession&) {
             f.helper->state = PrivateNetworkHelper::State::outdated;
             f.helper->installError = Error{"test", 1, "denied"};
         }, Answer::network, {{"state", "off"}, {"reason", "no-helper"}}},
        {"tunnel fails", [](VPNFixture& f, VPNSession&) { f.helper->tunnelError = Error{"test", 2, "no utun"}; }, Answer::network,
         {{"state", "off"}, {"reason", "failed"}, {"detail", "helper: no utun"}}},
        {"no channel", [](VPNFixture&, VPNSession& s) { s.channelsWork = false; }, Answer::thisMac,
         {{"state", "off"}, {"reason", "failed"}, {"detail", "no channel"}}},
    };
    for (auto& c : cases) {
        VPNFixture f;
        auto s = f.add(Mode::screen, false);
        c.arrange(f, *s);
        f.host->startPrivateNetwork(s, true, std::nullopt);
        f.helper->pendingAnswer(c.answer);
        auto last = s->states().back();
        last.erase("t");
        last.erase("you");
        last.erase("peer");
        last.erase("networks");
        EXPECT_EQ(last, c.last) << c.name;
    }
    {  // the session left while the customer was asked: the answer is dropped
        VPNFixture f;
        auto s = f.add(Mode::screen, false);
        f.host->startPrivateNetwork(s, false, std::nullopt);
        s->connected = false;
        f.helper->pendingAnswer(Answer::network);
        EXPECT_EQ(s->states().size(), 1u);
        EXPECT_FALSE(s->vpn.link);
    }
    {  // free numbers outside 0 to 255: refused, nothing changes
        VPNFixture f;
        LogCapture logs;
        auto s = f.add(Mode::screen, true);
        f.host->startPrivateNetwork(s, true, std::vector<std::int64_t>{80, 256});
        EXPECT_TRUE(s->states().empty());
        EXPECT_TRUE(f.helper->take().empty());
        EXPECT_TRUE(logs.contains("free block number outside 0 to 255"));
    }
}

}  // namespace
}  // namespace kn::testing
