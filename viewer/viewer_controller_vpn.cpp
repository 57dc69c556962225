// The private network's state machine on the technician's side: the ask, the host's answers, the
// helper's and the tunnel's results, the routes and the end. Main queue; closures hold the controller
// weakly and do nothing once it is gone or once the link they were made for was replaced.

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>

#include "connect/signaling_client.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "viewer/viewer_controller.h"
#include "viewer/viewer_messages.h"

namespace kn {

namespace {

constexpr auto kAnswerPatience = std::chrono::seconds(6);
constexpr int kTunnelMTU = 1100;
constexpr std::size_t kMaxNetworks = 64;

std::mutex numbersMutex;
std::set<int>& numbers() {
    static std::set<int> inUse;
    return inUse;
}

// "you" and "peer" name the two ends inside the session's own block 100.77.0.0/16: they reach the
// privileged helper, so anything else counts as missing.
bool sessionBlockAddress(const std::string& text) {
    auto value = ipv4Value(text);
    return value && (*value >> 16) == ((100u << 8) | 77u);
}

std::string joinedNumbers(const std::vector<int>& free) {
    std::string out;
    for (int n : free) out += (out.empty() ? "" : " ") + std::to_string(n);
    return out;
}

std::vector<std::uint32_t> sessionRemoteAddresses(const webrtc::StatsReport& report) {
    std::vector<std::uint32_t> out;
    for (const auto& entry : report.entries) {
        if (entry.type != "candidate-pair" || entry.text("state") != "succeeded") continue;
        auto remoteID = entry.text("remoteCandidateId");
        const auto* candidate = remoteID ? report.find(*remoteID) : nullptr;
        if (!candidate) continue;
        auto address = candidate->text("address");
        if (!address) address = candidate->text("ip");
        if (auto value = address ? ipv4Value(*address) : std::nullopt) out.push_back(*value);
    }
    return out;
}

}  // namespace

namespace vpn {

std::set<int> numbersInUse() {
    std::lock_guard lock(numbersMutex);
    return numbers();
}

std::vector<int> freeNetworkNumbers() {
    std::lock_guard lock(numbersMutex);
    std::vector<int> out;
    for (int n = 78; n <= 85; ++n)
        if (!numbers().contains(n)) out.push_back(n);
    return out;
}

void claimNumbers(const std::set<int>& claimed) {
    std::lock_guard lock(numbersMutex);
    numbers().insert(claimed.begin(), claimed.end());
}

void releaseNumbers(const std::set<int>& claimed) {
    std::lock_guard lock(numbersMutex);
    for (int n : claimed) numbers().erase(n);
}

bool writePacket(int descriptor, const std::string& packet) {
    if (descriptor < 0 || packet.empty()) return false;
    ssize_t wrote;
    do wrote = ::write(descriptor, packet.data(), packet.size());
    while (wrote < 0 && errno == EINTR);
    return wrote == static_cast<ssize_t>(packet.size());
}

}  // namespace vpn

std::string ViewerController::vpnPeerName() const {
    return session.remoteInfo ? session.remoteInfo->computer : groupedID(session.remoteID);
}

std::string ViewerController::vpnRefusalText(const std::string& code, const std::optional<std::string>& detail) const {
    const std::string name = vpnPeerName();
    if (code == "declined") return name + " did not allow the private network.";
    if (code == "no-helper")
        return name + " has no VPN helper: it needs an administrator's password on that Mac to install it.";
    if (code == "unsupported")
        return name + " can't open a private network (it needs Kestrelon 0.20.51 or later, and not at the login window).";
    if (code == "not-allowed") return name + " doesn't allow private networks (its Settings → Security, or its organization).";
    if (code == "ended") return name + " ended the private network.";
    return "The private network could not be opened on " + name + ": " + (detail ? *detail : code);
}

void ViewerController::setVPNState(VPNState state) {
    vpn.state = std::move(state);
    changed("vpnState");
    clearVPNAsking();
}

void ViewerController::clearVPNAsking() {
    if (vpn.state.kind == VPNState::Kind::starting || !vpn.asking) return;
    vpn.asking = false;
    changed("vpnAsking");
}

void ViewerController::startPrivateNetwork(bool on) {
    if (!on) {
        if (vpn.state.kind == VPNState::Kind::off) return;
        sendToRemote(Json{{"t", "vpn"}, {"on", false}});
        stopPrivateNetwork();
        return;
    }
    auto* service = services.vpn.get();
    if (!service) {
        setVPNState(VPNState::failed("The VPN helper isn't installed on this computer."));
        return;
    }
    std::weak_ptr<ViewerController> weak = weak_from_this();
    if (!service->helperReady()) {
        setVPNState(VPNState::starting());
        service->installHelper([weak](std::optional<std::string> error) {
            if (auto v = weak.lock()) v->vpnHelperResult(std::move(error));
        });
        return;
    }
    vpn.asking = false;
    vpn.answered = false;
    setVPNState(VPNState::starting());
    changed("vpnAsking");
    Json free = Json::array();
    for (int n : vpn::freeNetworkNumbers()) free.push_back(n);
    sendToRemote(Json{{"t", "vpn"}, {"on", true}, {"network", true}, {"free", std::move(free)}});
    const auto ask = ++vpn.asks;
    dispatch::mainQueue().asyncAfter(kAnswerPatience, [weak, ask] {
        auto v = weak.lock();
        if (v && v->vpn.asks == ask) v->vpnAnswerTimedOut();
    });
}

void ViewerController::vpnHelperResult(std::optional<std::string> error) {
    if (vpn.state.kind != VPNState::Kind::starting) return;
    if (!error) return startPrivateNetwork(true);
    setVPNState(error->empty() ? VPNState{} : VPNState::failed(*error));
}

void ViewerController::vpnAnswerTimedOut() {
    if (vpn.answered || vpn.state.kind != VPNState::Kind::starting) return;
    setVPNState(VPNState::failed(vpnRefusalText("unsupported", std::nullopt)));
}

void ViewerController::stopPrivateNetwork(std::optional<std::string> text) {
    vpn::releaseNumbers(vpn.ranges);
    vpn.ranges.clear();
    vpn.flows->setStack({});
    vpn.stack.reset();
    if (auto link = std::exchange(vpn.link, nullptr)) link->close();
    vpn.channel.reset();
    setVPNState(text ? VPNState::failed(*text) : VPNState{});
}

void ViewerController::takeVPNState(const Json& message) {
    vpn.answered = true;
    auto state = hostmsg::text(message, "state", 32);
    if (!state) return;
    if (*state == "asking") {
        if (vpn.state.kind != VPNState::Kind::starting) setVPNState(VPNState::starting());
        vpn.asking = true;
        changed("vpnAsking");
    } else if (*state == "on") {
        auto you = hostmsg::text(message, "you", 64), peer = hostmsg::text(message, "peer", 64);
        if (!you || !peer || !sessionBlockAddress(*you) || !sessionBlockAddress(*peer)) {
            if (you || peer) hostmsg::refuse("vpn-state", "you");
            return;
        }
        if (vpn.link || vpn.state.kind != VPNState::Kind::starting) return;
        const auto free = vpn::freeNetworkNumbers();
        auto list = hostmsg::list(message, "networks", kMaxNetworks);
        if (list.refused) hostmsg::refuse("vpn-state", "networks");
        std::vector<VPNNetwork> kept;
        const std::size_t sent = list.list ? list.list->size() : 0;
        if (list.list)
            for (const auto& entry : *list.list) {
                auto network = VPNNetwork::fromMessage(entry);
                if (network && std::ranges::find(free, network->mappedNumber()) != free.end())
                    kept.push_back(std::move(*network));
            }
        if (!services.vpn) return privateNetworkOpened({}, *you, *peer, {}, sent, free);
        std::weak_ptr<ViewerController> weak = weak_from_this();
        services.vpn->openViewerTunnel(
            *you, *peer, kTunnelMTU,
            [weak, you = *you, peer = *peer, kept = std::move(kept), sent, free](VPNService::Opened opened) mutable {
                if (auto v = weak.lock())
                    v->privateNetworkOpened(std::move(opened), you, peer, std::move(kept), sent, free);
            });
    } else if (*state == "off") {
        auto reason = hostmsg::text(message, "reason", 64);
        stopPrivateNetwork(reason ? std::optional(vpnRefusalText(*reason, hostmsg::text(message, "detail", 512)))
                                  : std::nullopt);
    }
}

void ViewerController::privateNetworkOpened(VPNService::Opened opened, const std::string& local,
                                            const std::string& remote, std::vector<VPNNetwork> kept,
                                            std::size_t sent, const std::vector<int>& free) {
    if (!opened.link) {
        sendToRemote(Json{{"t", "vpn"}, {"on", false}});
        const std::string error = opened.error.value_or("");
        setVPNState(VPNState::failed(services.vpn ? services.vpn->helperErrorText(error)
                                                  : "The VPN helper isn't installed on this computer."));
        return;
    }
    if (vpn.state.kind != VPNState::Kind::starting) {
        opened.link->close();
        return;
    }
    vpn.link = opened.link;
    if (vpn.channel) vpn.link->start(vpn.channel);
    log::write("viewer", "private network " + local + " (" + vpn.link->interfaceName() + ") ⇄ " + remote);
    if (kept.empty()) {
        log::write("viewer", "no network of theirs to reach (" + std::to_string(sent) +
                                 " sent, free here: " + joinedNumbers(free) + ")");
        setVPNState(VPNState::on(local, remote, {}));
        return;
    }
    for (const auto& n : kept) vpn.ranges.insert(n.mappedNumber());
    vpn::claimNumbers(vpn.ranges);
    std::weak_ptr<VPNLink> weakLink = vpn.link;
    std::weak_ptr<ViewerController> weak = weak_from_this();
    vpn.stack = services.vpn->makeStack(
        [weakLink](const std::string& packet) { return vpnStackWrite(weakLink, packet); },
        [weak](const std::string& conn, const std::string& host, std::int64_t port) {
            // The stack may ask from the link's queue; the message goes out from the main queue.
            dispatch::mainQueue().async([weak, conn, host, port] {
                if (auto v = weak.lock()) v->sendToRemote(Json{{"t", "vpn-open"}, {"conn", conn}, {"host", host}, {"port", port}});
            });
        });
    vpn.link->attachStack(vpn.stack, kept);
    vpn.flows->setStack(vpn.stack);
    auto link = vpn.link;
    services.vpn->addNetworkRoutes(kept, link, [weak, link, local, remote, kept](std::optional<std::string> error) {
        if (auto v = weak.lock()) v->vpnRoutesAdded(std::move(error), link, local, remote, kept);
    });
}

bool ViewerController::vpnStackWrite(const std::weak_ptr<VPNLink>& weakLink, const std::string& packet) {
    auto link = weakLink.lock();
    // The interface was opened without a packet-information header: the packet goes as it is.
    if (!link || link->closed()) return false;
    return vpn::writePacket(link->descriptor(), packet);
}

void ViewerController::vpnRoutesAdded(std::optional<std::string> error, const std::shared_ptr<VPNLink>& link,
                                      const std::string& local, const std::string& remote,
                                      const std::vector<VPNNetwork>& kept) {
    if (!link || vpn.link != link) return;
    if (error) {
        log::write("viewer", "routes for the customer's networks failed: " + *error);
        setVPNState(VPNState::on(local, remote, kept, *error));
        return;
    }
    if (!rtc.pc) return classifyVPNNetworks(link, local, remote, kept, {});
    std::weak_ptr<ViewerController> weak = weak_from_this();
    rtc.pc->getStats([weak, link, local, remote, kept](webrtc::StatsReport report) {
        auto addresses = sessionRemoteAddresses(report);
        dispatch::mainQueue().async([weak, link, local, remote, kept, addresses = std::move(addresses)] {
            if (auto v = weak.lock()) v->classifyVPNNetworks(link, local, remote, kept, addresses);
        });
    });
}

void ViewerController::classifyVPNNetworks(const std::shared_ptr<VPNLink>& link, const std::string& local,
                                           const std::string& remote, std::vector<VPNNetwork> networks,
                                           const std::vector<std::uint32_t>& sessionAddresses) {
    if (vpn.link != link || !services.vpn) return;
    const auto own = services.vpn->ownIPv4Networks();
    for (auto& n : networks) n.classify(own, sessionAddresses);
    std::weak_ptr<ViewerController> weak = weak_from_this();
    services.vpn->routeNetworks(networks, link, [weak, link, local, remote](std::vector<VPNNetwork> routed) {
        auto v = weak.lock();
        if (v && v->vpn.link == link) v->setVPNState(VPNState::on(local, remote, std::move(routed)));
    });
}

void ViewerController::vpnChannelOpened(const std::shared_ptr<webrtc::DataChannel>& channel) {
    vpn.channel = channel;
    if (vpn.link && channel) vpn.link->start(channel);
}

bool ViewerController::vpnRoutes(const std::string& ip) const {
    auto address = ipv4Value(ip);
    if (!address || vpn.state.kind != VPNState::Kind::on) return false;
    return std::ranges::any_of(vpn.state.networks, [&](const VPNNetwork& n) { return n.direct && n.contains(*address); });
}

}  // namespace kn
