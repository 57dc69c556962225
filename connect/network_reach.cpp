#include "connect/network_reach.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "connect/server_addresses.h"
#include "connect/turn_bridge.h"
#include "platform/crypto/crypto.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"
#include "platform/net/url.h"
#include "platform/netwatch/path_monitor.h"
#include "platform/notify/notification_center.h"

namespace kn {

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kStunMagicCookie = 0x2112A442;
constexpr auto kUdpDeadline = 2500ms;
constexpr auto kUdpResend = 800ms;
constexpr auto kTcpDeadline = 3000ms;

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (auto& part : parts) out += (out.empty() ? "" : ",") + part;
    return out;
}

// One probe: its socket, whether it finished, and whom it tells. Lives on the reach queue.
struct Probe {
    std::shared_ptr<net::ProbeConnection> connection;
    bool finished = false;
    std::function<void(bool)> done;

    void finish(bool reached) {
        if (finished) return;
        finished = true;
        if (connection) connection->cancel();
        connection.reset();
        if (auto tell = std::exchange(done, nullptr)) tell(reached);
    }
};

}  // namespace

std::mutex& reachLock() {
    static std::mutex lock;
    return lock;
}

ReachFlags& reachFlags() {
    static ReachFlags flags;
    return flags;
}

bool bridgeNeeded() {
    std::lock_guard guard(reachLock());
    return reachFlags().bridgeNeeded;
}

std::string stunBindingRequest(const StunTransactionID& id) {
    std::string request(20, '\0');
    request[1] = 0x01;  // Binding Request; the length stays 0
    for (int i = 0; i < 4; ++i) request[4 + i] = static_cast<char>((kStunMagicCookie >> (24 - 8 * i)) & 0xff);
    std::copy(id.begin(), id.end(), request.begin() + 8);
    return request;
}

bool isStunBindingAnswer(std::string_view answer, const StunTransactionID& id) {
    if (answer.size() < 20 || answer[0] != 0x01 || answer[1] != 0x01) return false;
    return std::equal(id.begin(), id.end(), answer.begin() + 8, [](std::uint8_t a, char b) {
        return a == static_cast<std::uint8_t>(b);
    });
}

std::string reachPathKey(const netwatch::Path& path) {
    std::vector<std::string> names;
    for (auto& i : path.interfaces) names.push_back(i.name);
    return joined(names) + (path.status == netwatch::PathStatus::satisfied ? "+" : "-") + joined(path.gateways);
}

std::optional<ReachTarget> readReachTarget(std::string_view rest) {
    std::string_view host, portText;
    if (rest.starts_with('[')) {  // an IPv6 address keeps its colons
        auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = rest.substr(1, close - 1);
        auto after = rest.substr(close + 1);
        if (after.starts_with(':')) portText = after.substr(1);
    } else {
        auto colon = rest.find(':');
        host = rest.substr(0, colon);
        if (colon != std::string_view::npos) portText = rest.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    ReachTarget target{std::string(host), 3478};
    int port = 0;
    auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (!portText.empty() && error == std::errc() && end == portText.data() + portText.size() && port >= 0 && port <= 65535)
        target.port = port;
    return target;
}

ReachWatch::ReachWatch(Environment environment) : env_(std::move(environment)), turn_(env_.turnTarget) {}

std::shared_ptr<ReachWatch> ReachWatch::make(Environment environment) {
    if (!environment.connect) environment.connect = net::makeProbeConnection;
    if (!environment.watchPaths)
        environment.watchPaths = [](std::function<void(const netwatch::Path&)> handler) {
            static auto* monitor = new netwatch::PathMonitor("kestrelon.networkReach");
            if (!monitor->start(std::move(handler))) log::line("Kestrelon: network reach: no path monitor here");
        };
    if (!environment.startBridge) environment.startBridge = [] { TurnBridge::shared()->start(); };
    if (!environment.whenBridgeListening)
        environment.whenBridgeListening = [](std::function<void()> closure) { TurnBridge::shared()->whenListening(std::move(closure)); };
    if (!environment.post) environment.post = [](const std::string& name) { NotificationCenter::shared().post(name); };
    if (!environment.transactionID)
        environment.transactionID = [] {
            StunTransactionID id{};
            if (auto bytes = crypto::randomBytes(id.size()); bytes && bytes->size() == id.size())
                std::copy(bytes->begin(), bytes->end(), id.begin());
            return id;
        };
    if (!environment.reachQueue) environment.reachQueue = dispatch::makeSerialQueue("kestrelon.networkReach.probes");
    return std::shared_ptr<ReachWatch>(new ReachWatch(std::move(environment)));
}

void ReachWatch::start() {
    if (std::exchange(started_, true)) return;
    if (bridgeNeeded()) env_.startBridge();
    std::weak_ptr<ReachWatch> weak = weak_from_this();
    env_.watchPaths([weak](const netwatch::Path& path) {
        if (auto self = weak.lock()) self->pathReport(path);
    });
}

void ReachWatch::pathReport(const netwatch::Path& path) {
    bool usable = path.status == netwatch::PathStatus::satisfied;
    {
        std::lock_guard guard(reachLock());
        reachFlags().online = usable;
    }
    dispatch::mainQueue().async([weak = weak_from_this(), key = reachPathKey(path), usable] {
        if (auto self = weak.lock()) self->pathChanged(key, usable);
    });
}

void ReachWatch::pathChanged(const std::string& key, bool usable) {
    if (key == pathKey_) return;
    std::string previous = std::exchange(pathKey_, key);
    udpFailedOnce_ = false;
    if (!previous.empty()) env_.post("Kestrelon.networkChanged");
    if (!usable) return;  // nothing to probe on a network that cannot be used
    if (previous.empty()) {
        probe();
    } else {
        dispatch::mainQueue().asyncAfter(1s, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->probe();
        });
    }
}

void ReachWatch::noteServers(const std::vector<IceServerConfig>& servers) {
    std::vector<std::string> urls;
    for (auto& server : servers) urls.insert(urls.end(), server.urls.begin(), server.urls.end());

    if (!stun_) {
        auto first = std::find_if(urls.begin(), urls.end(), [](const std::string& u) { return lowered(u).starts_with("stun:"); });
        if (first != urls.end()) {
            if (auto target = readReachTarget(std::string_view(*first).substr(5))) {
                stun_ = *target;
                bool restricted;
                {
                    std::lock_guard guard(reachLock());
                    restricted = reachFlags().udpRestricted;
                }
                if (udpFailedOnce_ || restricted) probe();
            }
        }
    }

    for (auto& url : urls) {
        if (!lowered(url).starts_with("turn:")) continue;
        std::string_view rest = std::string_view(url).substr(5);
        rest = rest.substr(0, rest.find('?'));
        auto target = readReachTarget(rest);
        if (!target) continue;
        if (*target != turn_) {
            turn_ = *target;
            probe();
        }
        break;
    }
}

void ReachWatch::probeLater(dispatch::Duration delay) {
    dispatch::mainQueue().asyncAfter(delay, [weak = weak_from_this(), generation = generation_] {
        auto self = weak.lock();
        if (self && self->generation_ == generation) self->probe();
    });
}

void ReachWatch::probe() {
    auto generation = ++generation_;
    auto run = std::make_shared<Run>();
    if (!stun_) run->cells[1] = failure;
    run_ = run;
    auto report = [weak = weak_from_this(), run, generation](int cell) {
        return [weak, run, generation, cell](bool reached) {
            dispatch::mainQueue().async([weak, run, generation, cell, reached] {
                run->cells[cell] = reached ? success : failure;
                if (auto self = weak.lock()) self->conclude(generation);
            });
        };
    };
    udpProbe(turn_, report(0));
    if (stun_) udpProbe(*stun_, report(1));
    tcpProbe(turn_, report(2));
}

void ReachWatch::udpProbe(const ReachTarget& target, std::function<void(bool)> done) {
    auto id = env_.transactionID();
    env_.reachQueue->async([queue = env_.reachQueue, connect = env_.connect, target, id, done = std::move(done)]() mutable {
        auto probe = std::make_shared<Probe>();
        probe->done = std::move(done);
        if (target.port <= 0 || target.port > 65535) return probe->finish(false);
        probe->connection = connect(net::ProbeKind::udp, target.host, static_cast<std::uint16_t>(target.port));
        if (!probe->connection) return probe->finish(false);
        std::string request = stunBindingRequest(id);
        std::weak_ptr<Probe> weak = probe;
        probe->connection->start(queue, [weak, queue, request, id](net::ProbeState state) {
            auto probe = weak.lock();
            if (!probe || probe->finished) return;
            if (state != net::ProbeState::ready) return probe->finish(false);
            probe->connection->send(request);
            probe->connection->receiveOne([weak, id](std::string answer) {
                auto probe = weak.lock();
                if (probe && isStunBindingAnswer(answer, id)) probe->finish(true);
            });
            queue->asyncAfter(kUdpResend, [weak, request] {
                auto probe = weak.lock();
                if (probe && !probe->finished && probe->connection) probe->connection->send(request);
            });
        });
        queue->asyncAfter(kUdpDeadline, [probe] { probe->finish(false); });
    });
}

void ReachWatch::tcpProbe(const ReachTarget& target, std::function<void(bool)> done) {
    env_.reachQueue->async([queue = env_.reachQueue, connect = env_.connect, target, done = std::move(done)]() mutable {
        auto probe = std::make_shared<Probe>();
        probe->done = std::move(done);
        if (target.port <= 0 || target.port > 65535) return probe->finish(false);
        probe->connection = connect(net::ProbeKind::tcp, target.host, static_cast<std::uint16_t>(target.port));
        if (!probe->connection) return probe->finish(false);
        std::weak_ptr<Probe> weak = probe;
        probe->connection->start(queue, [weak](net::ProbeState state) {
            if (auto probe = weak.lock()) probe->finish(state == net::ProbeState::ready);
        });
        queue->asyncAfter(kTcpDeadline, [probe] { probe->finish(false); });
    });
}

void ReachWatch::conclude(std::uint64_t generation) {
    if (generation != generation_ || !run_) return;
    auto& cells = run_->cells;
    if (std::find(cells.begin(), cells.end(), pending) != cells.end()) return;
    bool udp = cells[0] == success || cells[1] == success;
    bool tcp = cells[2] == success;
    bool wasFailed = std::exchange(udpFailedOnce_, !udp);

    bool wasNeeded, needed, restrictedChanged, restricted;
    {
        std::lock_guard guard(reachLock());
        auto& flags = reachFlags();
        wasNeeded = flags.bridgeNeeded;
        flags.bridgeNeeded = needed = !(udp || tcp);
        bool before = flags.udpRestricted;
        if (udp || wasFailed) flags.udpRestricted = !udp;
        restricted = flags.udpRestricted;
        restrictedChanged = before != restricted;
    }
    if (restrictedChanged) {
        log::line(fmt::format("Kestrelon: the network {} UDP out", restricted ? "lets no" : "lets"));
        env_.post("Kestrelon.networkRestrictionChanged");
    }
    if (!udp && !wasFailed) probeLater(5s);  // the first UDP failure on this network: look again soon
    if (needed || wasNeeded) {
        log::line(fmt::format("Kestrelon: the network {} UDP and {} TCP to {}:{}{}", udp ? "lets" : "lets no", tcp ? "lets" : "no",
                              turn_.host, turn_.port, needed ? ": WebRTC's TURN goes through HTTPS (the bridge)" : ""));
        if (needed) {
            env_.startBridge();
            if (!wasNeeded) env_.whenBridgeListening([post = env_.post] { post("Kestrelon.networkBridgeNeeded"); });
        }
    }
    if (!udp && wasFailed) probeLater(600s);
}

namespace {

std::shared_ptr<ReachWatch>& programWatch() {
    static std::shared_ptr<ReachWatch> watch;
    return watch;
}

}  // namespace

void startReachWatch(const UserDefaults& defaults) {
    auto& watch = programWatch();
    if (watch) return;
    ReachWatch::Environment environment;
    if (auto host = defaults.string("reachTurnHost"); host && !host->empty()) {
        environment.turnTarget.host = *host;
    } else if (auto url = net::parseUrl(serverURL(defaults))) {
        environment.turnTarget.host = url->host;
    }
    watch = ReachWatch::make(std::move(environment));
    watch->start();
}

void noteReachServers(const std::vector<IceServerConfig>& servers) {
    if (auto& watch = programWatch()) watch->noteServers(servers);
}

}  // namespace kn
