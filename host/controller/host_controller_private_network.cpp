// The private network on this computer's side: whether the session's permission suffices or the customer
// is asked, the helper, the link on the session's "vpn" channel, what the technician and the customer are
// told, the technician's connections into the offered networks, and the end.

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "host/controller/host_controller.h"
#include "platform/log/log.h"
#include "platform/netwatch/local_networks.h"
#include "platform/text/text.h"
#include "platform/text/uuid.h"

namespace kn {

using netwatch::ipv4Text;
using netwatch::ipv4Value;

namespace {

using Mode = ControlledSession::Mode;
constexpr std::size_t kMostReached = 50;

void vpnLog(const std::string& sentence) { log::write("VPN", sentence); }

void sendState(ControlledSession& session, const std::string& state, std::optional<std::string> reason = std::nullopt,
               Json more = Json::object()) {
    Json message{{"t", "vpn-state"}, {"state", state}};
    if (reason) message["reason"] = *reason;
    for (auto& [key, value] : more.items()) message[key] = value;
    session.sendControl(message);
}

std::string joined(const std::vector<HostVPNNetwork>& networks) {
    std::string out;
    for (auto& n : networks) out += (out.empty() ? "" : ", ") + n.text();
    return out;
}

// A setting that is missing or not a boolean counts as on.
bool settingOn(const UserDefaults& defaults, const std::string& key) {
    auto value = defaults.object(key);
    return !value || !value->is_boolean() || value->get<bool>();
}

}  // namespace

Json HostVPNNetwork::json() const {
    return {{"name", name}, {"network", ipv4Text(network)}, {"prefix", prefix}, {"mapped", ipv4Text(mapped)}};
}

std::string HostVPNNetwork::text() const { return ipv4Text(network) + "/" + std::to_string(prefix); }

std::pair<std::string, std::string> newVPNAddressPair() {
    static thread_local std::mt19937 random{std::random_device{}()};
    int a = std::uniform_int_distribution<int>(0, 255)(random);
    int b = std::uniform_int_distribution<int>(0, 63)(random);
    return {fmt::format("100.77.{}.{}", a, 4 * b + 1), fmt::format("100.77.{}.{}", a, 4 * b + 2)};
}

bool isFlowLabel(const std::string& text) {
    auto points = text::codePoints(text);
    if (points.empty()) return false;
    return std::all_of(points.begin(), points.end(),
                       [](char32_t c) { return c == U'-' || text::isLetter(c) || text::isNumber(c); });
}

void HostController::startPrivateNetwork(const std::shared_ptr<ControlledSession>& session, bool withNetwork,
                                         std::optional<std::vector<std::int64_t>> free) {
    if (session->vpn.link) return;
    if (free && std::any_of(free->begin(), free->end(), [](std::int64_t n) { return n < 0 || n > 255; })) {
        vpnLog("private network refused: a free block number outside 0 to 255");
        return;
    }
    if (!free) free = std::vector<std::int64_t>{78, 79, 80, 81, 82, 83, 84, 85};
    if (atLoginWindow()) return sendState(*session, "off", "unsupported");
    if (!settingOn(*defaults_, "allowPrivateNetwork")) return sendState(*session, "off", "not-allowed");
    const std::string name = session->technician.displayName();
    std::vector<HostVPNNetwork> offered;
    auto* helper = privateNetworkHelper();
    if (withNetwork && settingOn(*defaults_, "allowNetworkAccess") && helper) offered = helper->ownNetworks(*free);
    const bool permitted = session->allowControl && !session->viewOnlyNow() && session->mode != Mode::files &&
                           session->permissions.tunnel;
    if (permitted) {
        if (defaults_->string("tunnelScope").value_or("network") == "mac") offered.clear();
        vpnLog(fmt::format("private network by the session's permission ({})", offered.empty() ? "this computer only" : joined(offered)));
        session->vpn.byPermission = true;
        return openPrivateNetwork(session, name, offered);
    }
    session->vpn.byPermission = false;
    sendState(*session, "asking");
    std::weak_ptr<ControlledSession> weak = session;
    if (!helper) return privateNetworkAnswered(PrivateNetworkHelper::Answer::deny, withNetwork, offered, weak, name);
    std::weak_ptr<bool> alive = alive_;
    helper->ask(name, offered, [this, alive, withNetwork, offered, weak, name](PrivateNetworkHelper::Answer answer) {
        if (alive.lock()) privateNetworkAnswered(answer, withNetwork, offered, weak, name);
    });
}

void HostController::privateNetworkAnswered(PrivateNetworkHelper::Answer answer, bool withNetwork,
                                            const std::vector<HostVPNNetwork>& offered,
                                            const std::weak_ptr<ControlledSession>& weak, const std::string& name) {
    using Answer = PrivateNetworkHelper::Answer;
    vpnLog(fmt::format("private network {} (networks asked for {}, offered: {})",
                       answer == Answer::deny ? "declined" : answer == Answer::thisMac ? "for this computer only" : "with the network",
                       withNetwork ? 1 : 0, offered.empty() ? "none" : joined(offered)));
    auto session = weak.lock();
    if (!session || !session->connected || !isKept(*session)) return;
    switch (answer) {
    case Answer::deny: return sendState(*session, "off", "declined");
    case Answer::thisMac: return openPrivateNetwork(session, name, {});
    case Answer::network: return openPrivateNetwork(session, name, offered);
    }
}

void HostController::openPrivateNetwork(const std::shared_ptr<ControlledSession>& session, const std::string& name,
                                        const std::vector<HostVPNNetwork>& networks) {
    auto* helper = privateNetworkHelper();
    std::weak_ptr<ControlledSession> weak = session;
    std::weak_ptr<bool> alive = alive_;
    if (helper && helper->helperState() == PrivateNetworkHelper::State::ready) {
        auto [you, peer] = newVPNAddressPair();
        helper->openTunnel(peer, you, [this, alive, weak, networks, you, peer, name](Result<std::shared_ptr<HostVPNLink>> result) {
            if (alive.lock()) privateNetworkStateChanged(std::move(result), weak, networks, you, peer, name);
        });
        return;
    }
    sendState(*session, "asking");
    if (!helper) return vpnHelperInstalled(Error{"Kestrelon", 0, "no private-network helper on this computer"}, weak, name, networks);
    helper->installHelper([this, alive, weak, name, networks](std::optional<Error> error) {
        if (alive.lock()) vpnHelperInstalled(error, weak, name, networks);
    });
}

void HostController::vpnHelperInstalled(const std::optional<Error>& error, const std::weak_ptr<ControlledSession>& weak,
                                        const std::string& name, const std::vector<HostVPNNetwork>& networks) {
    auto session = weak.lock();
    if (!session || !session->connected || !isKept(*session)) return;
    if (error) {
        vpnLog(fmt::format("the private-network helper could not be installed: {}", error->message));
        return sendState(*session, "off", "no-helper");
    }
    if (privateNetworkHelper()->helperState() != PrivateNetworkHelper::State::ready) return sendState(*session, "off", "no-helper");
    openPrivateNetwork(session, name, networks);
}

void HostController::privateNetworkStateChanged(Result<std::shared_ptr<HostVPNLink>> result, const std::weak_ptr<ControlledSession>& weak,
                                                const std::vector<HostVPNNetwork>& networks, const std::string& you,
                                                const std::string& peer, const std::string& name) {
    auto session = weak.lock();
    if (!result) {
        if (session) sendState(*session, "off", "failed", {{"detail", privateNetworkHelper()->helperErrorText(result.error())}});
        return;
    }
    auto link = *result;
    if (!session || !session->connected || !isKept(*session)) {
        if (link) link->close();
        return;
    }
    if (!link || !attachPrivateNetwork(*session, link)) return sendState(*session, "off", "failed", {{"detail", "no channel"}});
    startPrivateNetworkGateway(session, networks, you);
    Json more{{"you", you}, {"peer", peer}};
    if (!networks.empty()) {
        more["networks"] = Json::array();
        for (auto& n : networks) more["networks"].push_back(n.json());
    }
    sendState(*session, "on", std::nullopt, more);
    sessionLog_->addNote(session->logID, "Private network with " + name);
    const std::string title = "Private network with " + name;
    std::string body;
    if (!networks.empty()) {
        sessionLog_->addNote(session->logID, "Network access for " + name + ": " + joined(networks));
        body = name + " can reach this computer and the devices of your network (" + joined(networks) +
               "). The tray shows each one. It ends with the session.";
    } else {
        body = "This computer: " + peer + " \u00B7 " + name + ": " + you + ". It ends with the session.";
    }
    if (services_.postNotification) services_.postNotification(text::newUuidText(), title, body, "vpn");
    refreshPrivateNetworkSessions();
}

bool HostController::attachPrivateNetwork(ControlledSession& session, std::shared_ptr<HostVPNLink> link) {
    if (session.vpn.link) session.vpn.link->close();
    if (auto channel = session.makeDataChannel("vpn", false, 0)) {
        session.vpn.link = link;
        link->start(channel);
        return true;
    }
    link->close();
    session.vpn.link = nullptr;
    return false;
}

void HostController::startPrivateNetworkGateway(const std::shared_ptr<ControlledSession>& session,
                                                const std::vector<HostVPNNetwork>& networks, const std::string& technician) {
    auto address = ipv4Value(technician);
    auto* helper = privateNetworkHelper();
    if (!session->vpn.link || networks.empty() || !address || !helper) return;
    auto gateway = helper->makeGateway(networks, *address);
    if (!gateway) return;
    std::weak_ptr<ControlledSession> weak = session;
    std::weak_ptr<bool> alive = alive_;
    gateway->onDestination = [this, alive, weak](const std::string& destination) {
        auto s = weak.lock();
        if (s && alive.lock()) noteReached(*s, destination);
    };
    session->vpn.gateway = gateway;
    session->vpn.link->setGateway(gateway);
}

void HostController::noteReached(ControlledSession& session, const std::string& destination) {
    auto& reached = session.vpn.reached;
    reached.push_back(destination);
    if (reached.size() > kMostReached) reached.erase(reached.begin(), reached.end() - kMostReached);
    sessionLog_->addNote(session.logID, "Network access: " + destination);
}

void HostController::openPrivateNetworkFlow(const std::shared_ptr<ControlledSession>& session, const std::string& conn,
                                            const std::string& host, std::int64_t port) {
    auto& vpn = session->vpn;
    std::optional<std::uint32_t> real;
    if (vpn.gateway && port > 0 && port <= 65535 && isFlowLabel(conn))
        if (auto mapped = ipv4Value(host)) real = vpn.gateway->realAddress(*mapped);
    auto* helper = privateNetworkHelper();
    if (!real || !helper) {
        vpnLog(fmt::format("connection to {}:{} refused (not an allowed network)", host, port));
        return;
    }
    auto channel = session->makeDataChannel(fmt::format("vflow|{}|{}|{}", conn, ipv4Text(*real), port), true, std::nullopt);
    if (!channel) return;
    auto flow = helper->makeFlow(channel, *real, static_cast<std::uint16_t>(port));
    if (!flow) return;
    std::weak_ptr<VPNGateway> gateway = vpn.gateway;
    flow->onUsed = [gateway, address = *real, port] {
        if (auto g = gateway.lock()) g->noteDestination(address, static_cast<std::uint16_t>(port), "TCP");
    };
    std::weak_ptr<ControlledSession> weak = session;
    const VPNFlowEndpoint* key = flow.get();
    flow->onClose = [weak, key] {
        if (auto s = weak.lock()) s->vpn.flows.erase(key);
    };
    vpn.flows[key] = flow;
    flow->start();
}

void HostController::endPrivateNetwork(ControlledSession& session) {
    auto& vpn = session.vpn;
    if (vpn.link) vpn.link->close();
    vpn.link = nullptr;
    vpn.gateway = nullptr;
    auto flows = std::exchange(vpn.flows, {});
    for (auto& [key, flow] : flows) flow->close();
    vpn.reached.clear();
}

void HostController::stopPrivateNetwork(const std::shared_ptr<ControlledSession>& session, bool tell) {
    if (!session->vpn.link) return;
    endPrivateNetwork(*session);
    if (tell) sendState(*session, "off", "ended");
    refreshPrivateNetworkSessions();
}

void HostController::refreshPrivateNetworkSessions() {
    std::vector<std::string> ids;
    for (auto& s : sessions)
        if (s->vpn.link) ids.push_back(s->id);
    if (ids == vpnSessions) return;
    vpnSessions = std::move(ids);
    changed();
}

}  // namespace kn
