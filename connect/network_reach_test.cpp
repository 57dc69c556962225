#include "connect/network_reach.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "platform/log/log.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using net::ProbeKind;
using net::ProbeState;

// How the made-up network treats a probe to a host.
enum class Outcome { answers, wrongAnswer, silent, refuses };

// A probe socket on the made-up network: ready at once unless refused; a UDP send is answered as the
// network says, echoing the request's transaction id (or another one).
class FakeProbe : public net::ProbeConnection {
public:
    FakeProbe(ProbeKind kind, Outcome outcome, int* sends) : kind_(kind), outcome_(outcome), sends_(sends) {}
    void start(std::shared_ptr<dispatch::Queue> queue, std::function<void(ProbeState)> onState) override {
        queue_ = queue;
        onState_ = std::move(onState);
        auto state = outcome_ == Outcome::refuses || (kind_ == ProbeKind::tcp && outcome_ == Outcome::silent) ? ProbeState::failed
                                                                                                           : ProbeState::ready;
        if (kind_ == ProbeKind::tcp && outcome_ == Outcome::silent) return;  // the deadline decides
        queue_->async([this, state] { if (!cancelled_) onState_(state); });
    }
    void send(std::string bytes) override {
        ++*sends_;
        if (outcome_ != Outcome::answers && outcome_ != Outcome::wrongAnswer) return;
        std::string answer = bytes;
        answer[0] = 0x01, answer[1] = 0x01;
        if (outcome_ == Outcome::wrongAnswer) answer[19] = static_cast<char>(answer[19] ^ 0x55);
        queue_->async([this, answer] {
            if (auto done = std::exchange(receiver_, nullptr); done && !cancelled_) done(answer);
        });
    }
    void receiveOne(std::function<void(std::string)> done) override { receiver_ = std::move(done); }
    void cancel() override { cancelled_ = true; }

private:
    ProbeKind kind_;
    Outcome outcome_;
    int* sends_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::function<void(ProbeState)> onState_;
    std::function<void(std::string)> receiver_;
    bool cancelled_ = false;
};

netwatch::Path path(std::string name, bool usable = true, std::vector<std::string> gateways = {"192.0.2.1"}) {
    netwatch::Path p;
    p.status = usable ? netwatch::PathStatus::satisfied : netwatch::PathStatus::unsatisfied;
    p.interfaces.push_back({std::move(name), netwatch::InterfaceType::ethernet});
    p.gateways = std::move(gateways);
    return p;
}

struct Fixture {
    dispatch::ManualClock clock;
    std::map<std::pair<ProbeKind, std::string>, Outcome> network;  // missing: answers
    std::vector<std::string> posted;
    std::vector<std::string> logged;
    std::vector<std::pair<ProbeKind, std::string>> probes;  // host:port of each socket made
    int sends = 0;
    int bridgeStarts = 0;
    std::vector<std::function<void()>> bridgeWaiters;
    std::shared_ptr<ReachWatch> watch;

    Fixture() {
        {
            std::lock_guard guard(reachLock());
            reachFlags() = {};
        }
        log::setObserver([this](std::string_view line) {
            if (line.find("the network") != std::string_view::npos) logged.emplace_back(line);
        });
        ReachWatch::Environment env;
        env.connect = [this](ProbeKind kind, const std::string& host, std::uint16_t port) -> std::shared_ptr<net::ProbeConnection> {
            probes.push_back({kind, host + ":" + std::to_string(port)});
            auto found = network.find({kind, host});
            return std::make_shared<FakeProbe>(kind, found == network.end() ? Outcome::answers : found->second, &sends);
        };
        env.watchPaths = [](auto) {};
        env.startBridge = [this] { ++bridgeStarts; };
        env.whenBridgeListening = [this](std::function<void()> f) { bridgeWaiters.push_back(std::move(f)); };
        env.post = [this](const std::string& name) { posted.push_back(name); };
        env.transactionID = [] { return StunTransactionID{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; };
        env.turnTarget = {"turn.example.test", 3478};
        watch = ReachWatch::make(std::move(env));
    }
    ~Fixture() { log::setObserver(nullptr); }
    ReachFlags flags() {
        std::lock_guard guard(reachLock());
        return reachFlags();
    }
    void report(const netwatch::Path& p) {
        watch->pathReport(p);
        clock.runUntilIdle();
    }
};

TEST(NetworkReach, StunRequestAndAnswerRule) {
    StunTransactionID id{0xa0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xff};
    std::string request = stunBindingRequest(id);
    EXPECT_EQ(request, std::string("\x00\x01\x00\x00\x21\x12\xa4\x42", 8) + std::string(id.begin(), id.end()));
    std::string answer = request;
    answer[0] = 0x01, answer[1] = 0x01;
    EXPECT_TRUE(isStunBindingAnswer(answer, id));
    EXPECT_TRUE(isStunBindingAnswer(answer + "attributes are not read", id));
    struct Case { const char* what; std::string bytes; } refused[] = {
        {"a request", request},
        {"an error response", std::string("\x01\x11", 2) + answer.substr(2)},
        {"another transaction", answer.substr(0, 19) + "x"},
        {"19 bytes", answer.substr(0, 19)},
        {"nothing", ""},
    };
    for (auto& c : refused) EXPECT_FALSE(isStunBindingAnswer(c.bytes, id)) << c.what;
}

TEST(NetworkReach, TargetsAndPathKeys) {
    struct Case { const char* rest; std::optional<ReachTarget> target; } cases[] = {
        {"turn.example.test", ReachTarget{"turn.example.test", 3478}},
        {"turn.example.test:443", ReachTarget{"turn.example.test", 443}},
        {"host:0", ReachTarget{"host", 0}},
        {"host:65536", ReachTarget{"host", 3478}},
        {"host:12ab", ReachTarget{"host", 3478}},
        {"host:", ReachTarget{"host", 3478}},
        {"[2001:db8::1]:5349", ReachTarget{"2001:db8::1", 5349}},
        {":3478", std::nullopt},
        {"", std::nullopt},
        {"[2001:db8::1", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(readReachTarget(c.rest), c.target) << c.rest;

    netwatch::Path p = path("wlan0");
    p.interfaces.push_back({"eth0", netwatch::InterfaceType::ethernet});
    p.gateways.push_back("fe80::1");
    EXPECT_EQ(reachPathKey(p), "wlan0,eth0+192.0.2.1,fe80::1");
    EXPECT_EQ(reachPathKey(path("eth0", false, {})), "eth0-");
}

TEST(NetworkReach, PathReportsProbeAndPostChanges) {
    Fixture f;
    f.report(path("eth0"));
    EXPECT_TRUE(f.flags().online);
    EXPECT_EQ(f.watch->probeGeneration(), 1u) << "the first usable path is probed at once";
    EXPECT_TRUE(f.posted.empty()) << "and posts no change";
    EXPECT_EQ(f.probes.size(), 2u) << "TURN over UDP and TCP; no STUN target yet";

    f.report(path("eth0"));
    EXPECT_EQ(f.watch->probeGeneration(), 1u) << "the same key does nothing";

    f.report(path("eth0", true, {"192.0.2.254"}));  // another router on the same link
    EXPECT_EQ(f.posted, std::vector<std::string>{"Kestrelon.networkChanged"});
    EXPECT_EQ(f.watch->probeGeneration(), 1u);
    f.clock.advance(1s);
    EXPECT_EQ(f.watch->probeGeneration(), 2u) << "a changed network is probed a second later";

    f.report(path("eth0", false));
    EXPECT_FALSE(f.flags().online);
    EXPECT_EQ(f.posted.size(), 2u);
    f.clock.advance(10s);
    EXPECT_EQ(f.watch->probeGeneration(), 2u) << "an unusable path is not probed";
    EXPECT_FALSE(f.flags().bridgeNeeded);
    EXPECT_FALSE(f.flags().udpRestricted);
}

TEST(NetworkReach, UdpBlockedTwiceRestrictsAndOneSuccessLifts) {
    Fixture f;
    f.network[{ProbeKind::udp, "turn.example.test"}] = Outcome::silent;
    f.report(path("eth0"));
    f.clock.advance(2500ms);
    EXPECT_EQ(f.sends, 2) << "the request goes once more after 0.8 s";
    EXPECT_FALSE(f.flags().udpRestricted) << "one failed run is not enough";
    EXPECT_FALSE(f.flags().bridgeNeeded) << "TCP reached the server";
    f.clock.advance(5s);
    EXPECT_EQ(f.watch->probeGeneration(), 2u);
    f.clock.advance(2500ms);
    EXPECT_TRUE(f.flags().udpRestricted);
    EXPECT_EQ(f.logged, std::vector<std::string>{"Kestrelon: the network lets no UDP out"});
    EXPECT_EQ(f.posted, std::vector<std::string>{"Kestrelon.networkRestrictionChanged"});
    f.clock.advance(599s);
    EXPECT_EQ(f.watch->probeGeneration(), 2u);
    f.network.clear();
    f.clock.advance(1s);
    EXPECT_EQ(f.watch->probeGeneration(), 3u) << "a blocked network is looked at every 600 s";
    EXPECT_FALSE(f.flags().udpRestricted) << "one success lifts it";
    EXPECT_EQ(f.logged.back(), "Kestrelon: the network lets UDP out");
    EXPECT_EQ(f.posted.size(), 2u);
    f.clock.advance(700s);
    EXPECT_EQ(f.watch->probeGeneration(), 3u) << "no further runs while UDP works";
}

TEST(NetworkReach, NothingReachesTheServerSoTheBridgeStarts) {
    Fixture f;
    f.network[{ProbeKind::udp, "turn.example.test"}] = Outcome::refuses;
    f.network[{ProbeKind::tcp, "turn.example.test"}] = Outcome::silent;
    f.report(path("eth0"));
    f.clock.advance(2999ms);
    EXPECT_FALSE(f.flags().bridgeNeeded) << "the TCP probe still waits";
    f.clock.advance(1ms);
    EXPECT_TRUE(f.flags().bridgeNeeded);
    EXPECT_EQ(f.bridgeStarts, 1);
    EXPECT_EQ(f.logged, std::vector<std::string>{"Kestrelon: the network lets no UDP and no TCP to turn.example.test:3478: "
                                                 "WebRTC's TURN goes through HTTPS (the bridge)"});
    EXPECT_TRUE(f.posted.empty()) << "posted once the bridge listens";
    ASSERT_EQ(f.bridgeWaiters.size(), 1u);
    f.bridgeWaiters[0]();
    EXPECT_EQ(f.posted, std::vector<std::string>{"Kestrelon.networkBridgeNeeded"});

    f.clock.advance(5s + 3s);  // the second run: still nothing; the bridge is asked again, the waiter not
    EXPECT_EQ(f.bridgeStarts, 2);
    EXPECT_EQ(f.bridgeWaiters.size(), 1u);
    EXPECT_TRUE(f.flags().udpRestricted);

    f.network.erase({ProbeKind::tcp, "turn.example.test"});
    f.clock.advance(600s + 3s);
    EXPECT_FALSE(f.flags().bridgeNeeded);
    EXPECT_EQ(f.logged.back(), "Kestrelon: the network lets no UDP and lets TCP to turn.example.test:3478");
}

TEST(NetworkReach, ServerListsSetTheTargets) {
    Fixture f;
    f.report(path("eth0"));
    f.clock.advance(3s);
    auto runs = f.watch->probeGeneration();
    f.watch->noteServers({{{"turns:relay.example.test:5349"}, {}, {}, {}}});
    EXPECT_EQ(f.watch->turnTarget(), (ReachTarget{"turn.example.test", 3478})) << "turns: is not a TURN target";
    f.watch->noteServers({{{"STUN:stun.example.test:19302", "stun:second.example.test"}, {}, {}, {}},
                          {{"turn::3478", "turn:relay.example.test?transport=tcp"}, std::string("u"), std::string("p"), {}}});
    EXPECT_EQ(f.watch->stunTarget(), (ReachTarget{"stun.example.test", 19302}));
    EXPECT_EQ(f.watch->turnTarget(), (ReachTarget{"relay.example.test", 3478})) << "the first TURN URL with a host";
    EXPECT_EQ(f.watch->probeGeneration(), runs + 1) << "a new TURN target is probed at once";
    f.clock.runUntilIdle();
    f.watch->noteServers({{{"stun:other.example.test", "turn:relay.example.test:3478"}, {}, {}, {}}});
    EXPECT_EQ(f.watch->stunTarget()->host, "stun.example.test") << "the STUN target is set once";
    EXPECT_EQ(f.watch->probeGeneration(), runs + 1) << "the same TURN target starts nothing";
    EXPECT_EQ(f.probes.back(), std::pair(ProbeKind::tcp, std::string("relay.example.test:3478")));

    // A STUN answer alone keeps UDP counted as open; the late results of a superseded run are not concluded.
    f.network[{ProbeKind::udp, "relay.example.test"}] = Outcome::wrongAnswer;
    f.network[{ProbeKind::tcp, "relay.example.test"}] = Outcome::silent;
    f.watch->noteServers({{{"turn:relay.example.test:3479"}, {}, {}, {}}});
    f.watch->noteServers({{{"turn:relay.example.test:3480"}, {}, {}, {}}});
    f.clock.advance(3s);
    EXPECT_FALSE(f.flags().udpRestricted);
    EXPECT_FALSE(f.flags().bridgeNeeded);
    EXPECT_TRUE(f.logged.empty());
}

// The UDP probe against a real socket on loopback that answers with another transaction id: the answer
// is not taken and the probe fails at its deadline, on the manual clock.
TEST(NetworkReach, ARealAnswerWithAnotherTransactionIsNotTaken) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    int port = ntohs(a.sin_port);
    std::thread responder([fd] {
        for (int i = 0; i < 2; ++i) {
            char buffer[64];
            sockaddr_in from{};
            socklen_t size = sizeof from;
            ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
            if (n < 20) return;
            buffer[0] = 0x01, buffer[1] = 0x01, buffer[8] ^= 0x01;
            sendto(fd, buffer, 20, 0, reinterpret_cast<sockaddr*>(&from), size);
        }
    });

    dispatch::ManualClock clock;
    {
        std::lock_guard guard(reachLock());
        reachFlags() = {};
    }
    std::vector<std::string> posted;
    ReachWatch::Environment env;
    env.watchPaths = [](auto) {};
    env.post = [&](const std::string& name) { posted.push_back(name); };
    env.startBridge = [] {};
    env.whenBridgeListening = [](auto) {};
    env.turnTarget = {"127.0.0.1", port};
    auto watch = ReachWatch::make(std::move(env));
    watch->pathReport(path("lo-test"));
    clock.runUntilIdle();
    for (int i = 0; i < 200; ++i) {  // the sockets work in real time
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        clock.runUntilIdle();
    }
    clock.advance(800ms);  // the resend, also answered wrongly
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        clock.runUntilIdle();
    }
    {
        std::lock_guard guard(reachLock());
        EXPECT_FALSE(reachFlags().udpRestricted);
    }
    clock.advance(2s);  // TCP finds nothing listening on the port and fails; UDP fails at 2.5 s
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        clock.runUntilIdle();
    }
    std::lock_guard guard(reachLock());
    EXPECT_TRUE(reachFlags().bridgeNeeded) << "neither the wrong answers nor the closed TCP port count";
    responder.join();
    close(fd);
}

}  // namespace
}  // namespace kn
