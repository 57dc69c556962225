// The private network on the technician's side: the ask and its time-out, the host's answers with
// their checks, the helper's, tunnel's and routes' results (stale ones included), two sessions sharing
// the mapped blocks, and the stack's packets, on fakes and the manual clock.

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/log/log.h"
#include "viewer/viewer_messages.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using VpnKind = VPNState::Kind;

Json net(const char* network, const char* mapped, int prefix = 24, const char* name = "Office") {
    return {{"name", name}, {"network", network}, {"prefix", prefix}, {"mapped", mapped}};
}

struct PrivateNetworkTest : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    std::vector<std::string> lines;

    void SetUp() override {
        log::setObserver([this](std::string_view l) { lines.emplace_back(l); });
        make();
        viewer->services.otherMessages = std::make_shared<ViewerMessages>();
        connected();
    }
    void TearDown() override {
        if (viewer) viewer->stopPrivateNetwork();
        log::setObserver(nullptr);
    }
    void take(Json m) {
        m["t"] = "vpn-state";
        viewer->handleChannelMessage(m);
    }
    std::vector<Json> sentVPN() {
        std::vector<Json> out;
        for (auto& b : input->taken())
            if (auto m = parsed(b); m.value("t", "").starts_with("vpn")) out.push_back(m);
        return out;
    }
    fakes::VPN& vpn() { return *fx.vpn; }
    // Starts, answers "on" with the networks and opens the tunnel on a fake link.
    std::shared_ptr<fakes::VPNLinkFake> open(Json networks = Json::array()) {
        viewer->startPrivateNetwork(true);
        take({{"state", "on"}, {"you", "100.77.0.2"}, {"peer", "100.77.0.1"}, {"networks", networks}});
        EXPECT_FALSE(vpn().opens.empty());
        auto link = std::make_shared<fakes::VPNLinkFake>();
        vpn().opens.back().done({link, std::nullopt});
        return link;
    }
    bool logged(std::string_view part) const {
        return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
};

TEST_F(PrivateNetworkTest, AskSendsTheFreeBlocksAndTimesOutAsUnsupported) {
    viewer->startPrivateNetwork(true);
    EXPECT_EQ(viewer->vpn.state.kind, VpnKind::starting);
    auto sent = sentVPN();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Json::parse(R"({"t":"vpn","on":true,"network":true,"free":[78,79,80,81,82,83,84,85]})"));
    clock.advance(5900ms);
    EXPECT_EQ(viewer->vpn.state.kind, VpnKind::starting);
    clock.advance(200ms);
    EXPECT_EQ(viewer->vpn.state,
              VPNState::failed("123 456 789 can't open a private network (it needs Kestrelon 0.20.51 or later, and not "
                               "at the login window)."));

    // An answer (even one that is ignored) stops the time-out; "asking" while starting only sets the flag.
    viewer->startPrivateNetwork(true);
    take({{"state", "asking"}});
    EXPECT_TRUE(viewer->vpn.asking);
    EXPECT_EQ(viewer->vpn.state.kind, VpnKind::starting);
    clock.advance(10s);
    EXPECT_EQ(viewer->vpn.state.kind, VpnKind::starting);
    // The flag goes with any other state.
    take({{"state", "off"}, {"reason", "declined"}});
    EXPECT_EQ(viewer->vpn.state, VPNState::failed("123 456 789 did not allow the private network."));
    EXPECT_FALSE(viewer->vpn.asking);
}

TEST_F(PrivateNetworkTest, HostAnswersAndTheirChecks) {
    struct Row {
        const char* you;
        const char* peer;
        bool opens;
    } rows[] = {
        {"100.77.0.2", "100.77.0.1", true},   {"100.77.255.9", "100.77.3.4", true},
        {"10.0.0.2", "100.77.0.1", false},    {"100.78.0.2", "100.77.0.1", false},
        {"100.77.0.2", "100.77.0", false},    {"100.77.0.2", "100.77.0.1 ; x", false},
        {"100.77.0.2", "", false},            {"100.077.0.2.1", "100.77.0.1", false},
    };
    for (const auto& row : rows) {
        vpn().opens.clear();
        viewer->startPrivateNetwork(true);
        take({{"state", "on"}, {"you", row.you}, {"peer", row.peer}});
        EXPECT_EQ(vpn().opens.size(), row.opens ? 1u : 0u) << row.you << " " << row.peer;
        if (row.opens) {
            EXPECT_EQ(vpn().opens[0].mtu, 1100);
        }
        viewer->stopPrivateNetwork();
    }
    // Without one of them, or without a text state, only the answer counts.
    viewer->startPrivateNetwork(true);
    take({{"state", "on"}, {"you", "100.77.0.2"}});
    take({{"state", 3}});
    take({{"state", "maybe"}});
    EXPECT_TRUE(vpn().opens.empty());
    clock.advance(7s);
    EXPECT_EQ(viewer->vpn.state.kind, VpnKind::starting);

    // Refusal and end texts; a bare "off" is off.
    struct Text {
        Json message;
        VPNState state;
    } texts[] = {
        {{{"state", "off"}, {"reason", "ended"}}, VPNState::failed("123 456 789 ended the private network.")},
        {{{"state", "off"}, {"reason", "odd"}, {"detail", "no tun"}},
         VPNState::failed("The private network could not be opened on 123 456 789: no tun")},
        {{{"state", "off"}, {"reason", "odd"}}, VPNState::failed("The private network could not be opened on 123 456 789: odd")},
        {{{"state", "off"}}, VPNState{}},
    };
    for (auto& t : texts) {
        viewer->startPrivateNetwork(true);
        take(t.message);
        EXPECT_EQ(viewer->vpn.state, t.state);
    }
}

TEST_F(PrivateNetworkTest, NetworksAreKeptOnlyInTheSetAsideBlocks) {
    auto link = open(Json::array({
        net("192.168.1.0", "100.78.0.0"),
        net("10.1.0.0", "10.80.0.0", 16),        // bits 16-23 say 80, the block is not 100.80
        net("10.2.0.0", "100.86.0.0", 16),       // above 85
        net("10.3.0.0", "100.79.1.0", 16),       // not the block's own address
        net("10.4.0.0", "100.80.0.0", 15),       // prefix below 16
        net("10.5.0.0", "100.81.0.0", 33),       // prefix above 32
        net("10.6.0.0", "100.82.0.0", 16, ""),   // no name needed beyond a text
        Json{{"name", "x"}, {"network", "10.7.0.0"}, {"prefix", "16"}, {"mapped", "100.83.0.0"}},
        Json("not an object"),
    }));
    ASSERT_EQ(link->networks.size(), 2u);
    EXPECT_EQ(ipv4Text(link->networks[0].mapped), "100.78.0.0");
    EXPECT_EQ(ipv4Text(link->networks[1].mapped), "100.82.0.0");
    EXPECT_EQ(vpn::numbersInUse(), (std::set<int>{78, 82}));
    EXPECT_EQ(link->starts, 0);  // no "vpn" channel yet
    EXPECT_EQ(viewer->vpn.state.kind, VpnKind::starting);

    // Routes, the session's addresses (none without a connection), this computer's own networks, routing.
    vpn().own = {{*ipv4Value("10.6.5.0"), 24}};
    ASSERT_EQ(vpn().routesDone.size(), 1u);
    vpn().routesDone[0](std::nullopt);
    ASSERT_EQ(vpn().routing.size(), 1u);
    auto classified = vpn().routing[0].first;
    EXPECT_FALSE(classified[0].indirect);
    EXPECT_EQ(classified[1].indirect, VPNNetwork::Indirect::ownNetwork);
    classified[0].direct = true;
    vpn().routing[0].second(classified);
    EXPECT_EQ(viewer->vpn.state, VPNState::on("100.77.0.2", "100.77.0.1", classified));
    EXPECT_TRUE(viewer->vpnRoutes("192.168.1.77"));
    EXPECT_FALSE(viewer->vpnRoutes("10.6.1.1"));  // reached only under its mapped block
    EXPECT_FALSE(viewer->vpnRoutes("192.168.2.1"));

    // The stack asks for a flow; the end returns the blocks and closes the link.
    vpn().stackOpen("c1", "192.168.1.5", 445);
    clock.advance(0ms);
    auto sent = sentVPN();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), Json::parse(R"({"t":"vpn-open","conn":"c1","host":"192.168.1.5","port":445})"));
    viewer->stopPrivateNetwork();
    EXPECT_TRUE(link->closed());
    EXPECT_TRUE(vpn::numbersInUse().empty());
    EXPECT_EQ(viewer->vpn.state.kind, VpnKind::off);
}

TEST_F(PrivateNetworkTest, TwoSessionsShareTheBlocks) {
    auto first = open(Json::array({net("192.168.1.0", "100.78.0.0"), net("192.168.2.0", "100.79.0.0")}));
    ASSERT_EQ(vpn::numbersInUse(), (std::set<int>{78, 79}));

    fakes::Everything otherFx;
    auto other = ViewerController::make("987654321", TechnicianProfile{}, ViewerController::Mode::screen, std::nullopt,
                                        otherFx.services(), defaults);
    auto otherInput = std::make_shared<fakes::Channel>("input");
    other->channels.input = otherInput;
    other->setPhase({ViewerController::Phase::Kind::connected});
    other->startPrivateNetwork(true);
    auto ask = parsed(otherInput->taken().back());
    EXPECT_EQ(ask["free"], Json::parse("[80,81,82,83,84,85]"));
    // The host maps its networks into blocks this process took meanwhile: the link opens without them.
    other->takeVPNState({{"t", "vpn-state"}, {"state", "on"}, {"you", "100.77.0.6"}, {"peer", "100.77.0.5"},
                         {"networks", Json::array({net("10.0.0.0", "100.78.0.0", 16)})}});
    ASSERT_EQ(otherFx.vpn->opens.size(), 1u);
    otherFx.vpn->opens[0].done({std::make_shared<fakes::VPNLinkFake>(), std::nullopt});
    EXPECT_EQ(other->vpn.state, VPNState::on("100.77.0.6", "100.77.0.5", {}));
    EXPECT_TRUE(logged("no network of theirs to reach (1 sent, free here: 80 81 82 83 84 85)"));
    EXPECT_TRUE(logged("private network 100.77.0.6 (tun7) ⇄ 100.77.0.5"));
    // A second "on" while a link exists changes nothing.
    other->takeVPNState({{"state", "on"}, {"you", "100.77.0.6"}, {"peer", "100.77.0.5"}});
    EXPECT_EQ(otherFx.vpn->opens.size(), 1u);
    other->stopPrivateNetwork();
    EXPECT_EQ(vpn::numbersInUse(), (std::set<int>{78, 79}));  // the other session's end leaves ours
    viewer->stopPrivateNetwork();
    EXPECT_TRUE(first->closed());
}

TEST_F(PrivateNetworkTest, StaleResultsChangeNothing) {
    // A tunnel that opens after the end is closed again.
    viewer->startPrivateNetwork(true);
    take({{"state", "on"}, {"you", "100.77.0.2"}, {"peer", "100.77.0.1"}});
    viewer->stopPrivateNetwork();
    auto late = std::make_shared<fakes::VPNLinkFake>();
    vpn().opens.back().done({late, std::nullopt});
    EXPECT_TRUE(late->closed());
    EXPECT_EQ(viewer->vpn.state.kind, VpnKind::off);

    // Routes and routing of a replaced link are ignored.
    auto link = open(Json::array({net("192.168.1.0", "100.78.0.0")}));
    auto routes = vpn().routesDone.back();
    viewer->stopPrivateNetwork();
    routes(std::string("denied"));
    EXPECT_EQ(viewer->vpn.state.kind, VpnKind::off);

    link = open(Json::array({net("192.168.1.0", "100.78.0.0")}));
    vpn().routesDone.back()(std::nullopt);
    auto routing = vpn().routing.back().second;
    viewer->stopPrivateNetwork();
    routing({});
    EXPECT_EQ(viewer->vpn.state.kind, VpnKind::off);

    // A route error keeps the addresses and networks.
    link = open(Json::array({net("192.168.1.0", "100.78.0.0")}));
    vpn().routesDone.back()(std::string("route exists"));
    EXPECT_EQ(viewer->vpn.state.kind, VpnKind::on);
    EXPECT_EQ(viewer->vpn.state.routeError, "route exists");
    EXPECT_EQ(viewer->vpn.state.networks.size(), 1u);
    EXPECT_TRUE(logged("routes for the customer's networks failed: route exists"));

    // A failed tunnel tells the host and shows the helper's text.
    viewer->stopPrivateNetwork();
    viewer->startPrivateNetwork(true);
    take({{"state", "on"}, {"you", "100.77.0.2"}, {"peer", "100.77.0.1"}});
    input->taken();
    vpn().opens.back().done({nullptr, std::string("busy")});
    EXPECT_EQ(viewer->vpn.state, VPNState::failed("The VPN helper could not open the network: busy"));
    EXPECT_EQ(sentVPN(), std::vector<Json>{Json::parse(R"({"t":"vpn","on":false})")});
}

TEST_F(PrivateNetworkTest, HelperInstallResults) {
    struct Row {
        std::optional<std::string> error;
        VPNState state;
        bool asks;
    } rows[] = {
        {std::string("not permitted"), VPNState::failed("not permitted"), false},
        {std::string(""), VPNState{}, false},
        {std::nullopt, VPNState::starting(), true},
    };
    for (auto& row : rows) {
        vpn().ready = false;
        viewer->startPrivateNetwork(true);
        EXPECT_EQ(viewer->vpn.state.kind, VpnKind::starting);
        EXPECT_TRUE(sentVPN().empty());
        vpn().ready = true;
        vpn().installDone(row.error);
        EXPECT_EQ(viewer->vpn.state, row.state);
        EXPECT_EQ(sentVPN().size(), row.asks ? 1u : 0u);
        viewer->stopPrivateNetwork();
    }
    // Without the helper's owner nothing is asked.
    viewer->services.vpn = nullptr;
    viewer->startPrivateNetwork(true);
    EXPECT_EQ(viewer->vpn.state, VPNState::failed("The VPN helper isn't installed on this computer."));
}

TEST_F(PrivateNetworkTest, StackPacketsGoWholeAndNotAfterTheEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto link = open(Json::array({net("192.168.1.0", "100.78.0.0")}));
    link->fd = fds[1];
    const std::string packet("\x45\x00\x00\x14packet", 10);
    EXPECT_TRUE(vpn().stackWrite(packet));
    char buffer[64];
    EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), 10);  // no header before the packet
    EXPECT_EQ(std::string(buffer, 10), packet);
    viewer->stopPrivateNetwork();
    EXPECT_FALSE(vpn().stackWrite(packet));
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    EXPECT_EQ(::read(fds[0], buffer, sizeof buffer), -1);
    ::close(fds[0]);
    ::close(fds[1]);
}

// The packets received by an interface of this process's network namespace, from /proc/net/dev.
long receivedPackets(const std::string& name) {
    std::ifstream dev("/proc/self/net/dev");
    std::string line;
    while (std::getline(dev, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        auto start = line.find_first_not_of(' ');
        if (line.substr(start, colon - start) != name) continue;
        std::istringstream values(line.substr(colon + 1));
        long bytes = 0, packets = -1;
        values >> bytes >> packets;
        return packets;
    }
    return -1;
}

// A real tunnel interface, made in a network namespace of a child process, takes the stack's packet as
// it is (no packet-information header in front).
TEST_F(PrivateNetworkTest, ARealTunnelTakesAStackPacket) {
    auto link = open(Json::array({net("192.168.1.0", "100.78.0.0")}));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(77);
        const int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd < 0) ::_exit(77);
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, "kntun0", IFNAMSIZ - 1);
        if (::ioctl(fd, TUNSETIFF, &request) != 0) ::_exit(77);
        const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
        ifreq up{};
        std::strncpy(up.ifr_name, "kntun0", IFNAMSIZ - 1);
        up.ifr_flags = IFF_UP;
        if (sock < 0 || ::ioctl(sock, SIOCSIFFLAGS, &up) != 0) ::_exit(77);
        const long before = receivedPackets("kntun0");
        link->fd = fd;
        // An IPv4 header of 20 bytes with a correct checksum, from 100.77.0.2 to 100.77.0.1, no payload.
        const unsigned char header[20] = {0x45, 0, 0, 20, 0, 1, 0, 0, 64, 17, 0, 0, 100, 77, 0, 2, 100, 77, 0, 1};
        std::string packet(reinterpret_cast<const char*>(header), sizeof header);
        unsigned sum = 0;
        for (std::size_t i = 0; i < packet.size(); i += 2) sum += (unsigned char)packet[i] << 8 | (unsigned char)packet[i + 1];
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        packet[10] = char(~sum >> 8 & 0xFF);
        packet[11] = char(~sum & 0xFF);
        const bool wrote = vpn().stackWrite(packet);
        const long after = receivedPackets("kntun0");
        ::_exit(wrote && before >= 0 && after == before + 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tunnel device or namespace here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(VPNNetworkTest, PatternsAndCopies) {
    VPNNetwork n;
    n.network = *ipv4Value("192.168.1.0");
    n.mapped = *ipv4Value("100.78.0.0");
    EXPECT_EQ(ipv4Text(n.mappedAddress()), "100.78.1.0");
    EXPECT_EQ(n.copyText(), "100.78.1.0/24");
    n.direct = true;
    EXPECT_EQ(n.copyText(), "192.168.1.0/24");
    EXPECT_EQ(VPNNetwork::pattern(n.network, 24), "192.168.1.x");
    EXPECT_EQ(VPNNetwork::pattern(n.network, 16), "192.168.x");
    EXPECT_EQ(VPNNetwork::pattern(n.network, 8), "192.x");
    for (const char* bad : {"", "1.2.3", "1.2.3.4.", "256.1.1.1", "1..2.3", "01234.1.1.1", " 1.2.3.4", "1.2.3.4x"})
        EXPECT_FALSE(ipv4Value(bad)) << bad;
    EXPECT_EQ(ipv4Value("255.0.10.1"), 0xFF000A01u);
}

}  // namespace
}  // namespace kn::test
