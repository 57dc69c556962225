// Tunnels through the session: the checks before a connection is opened, the channel that carries it,
// what the technician is told and what the customer's session log notes.

#include <fmt/format.h>

#include "host/session/host_session.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"
#include "platform/text/patterns.h"
#include "platform/text/text.h"

namespace kn {

std::string_view tunnelScopeText(TunnelScope scope) {
    switch (scope) {
    case TunnelScope::mac: return "mac";
    case TunnelScope::network: return "network";
    case TunnelScope::any: return "any";
    }
    return "network";
}

bool hasBadLabelCharacter(std::string_view text) {
    for (char32_t c : text::codePoints(text))
        if (c != U'-' && !text::isLetter(c) && !text::isNumber(c)) return true;
    return false;
}

namespace {

std::string lowered(std::string_view text) { return text::lowercased(text); }

}  // namespace

void HostSession::openTunnel(const std::string& conn, const std::string& host, std::uint16_t port, bool web, bool telnet,
                             bool login, bool paced, std::optional<crypto::Bytes> early) {
    if (login) return openScreenSharingLogin(conn, host, port, paced);
    bool permitted = permissions.tunnel || web || telnet;
    if (!allowControl || !permitted || !pc || host.empty() || text::characterCount(host) > 253 ||
        hasBadLabelCharacter(conn) || host.find('|') != std::string::npos) {
        log::write("tunnel", fmt::format("open not taken (control {}, tunnel permission {}, connection {}, host {} chars, conn {})",
                                         int(allowControl), int(permissions.tunnel), int(pc != nullptr),
                                         text::characterCount(host), conn));
        return;
    }
    auto h = owner();
    if (web && browsed.insert(lowered(host)).second && h)
        h->noteSessionLog(*this, "Web page through this computer: " + host + " (technician)");
    if (telnet && telnetTargets.insert(lowered(host) + ":" + std::to_string(port)).second && h)
        h->noteSessionLog(*this, fmt::format("Telnet to {}:{} (technician)", host, port));
    if (!tunnelSide) return;
    TunnelRequest request{conn, host, port, web, telnet, paced, web ? std::move(early) : std::nullopt};
    std::weak_ptr<HostSession> weak = weak_from_this();
    auto done = [weak, request](TunnelSide::Checked checked) mutable {
        if (auto s = weak.lock()) s->tunnelChecked(std::move(request), std::move(checked));
    };
    if (web || telnet) return tunnelSide->checkWebOrTelnet(host, port, permissions.tunnel, telnet, std::move(done));
    auto scope = tunnelSide->scope();
    if (scope == TunnelScope::any) return done({host, std::nullopt});
    tunnelSide->checkScope(host, port, scope, [done = std::move(done)](TunnelSide::Checked checked) mutable {
        if (!checked.address && !checked.reason) checked.reason = "scope";
        done(std::move(checked));
    });
}

void HostSession::tunnelChecked(TunnelRequest request, TunnelSide::Checked checked) {
    if (!pc || !tunnelSide) return;
    if (!allowControl || !(permissions.tunnel || request.web || request.telnet)) return;
    auto scope = std::string(tunnelScopeText(tunnelSide->scope()));
    if (!checked.address) {
        log::write("tunnel", fmt::format("{}:{} refused ({}, {})", request.host, request.port, checked.reason.value_or("-"), scope));
        if (!request.web && !request.telnet)
            if (auto h = owner())
                h->noteSessionLog(*this, fmt::format("Tunnel to {}:{} refused (beyond this computer's setting)", request.host,
                                                     request.port));
        sendControl({{"t", "tunnel-refused"}, {"conn", request.conn}, {"host", request.host}, {"port", request.port},
                     {"scope", scope}, {"reason", checked.reason.value_or("scope")}});
        return;
    }
    std::string label = fmt::format("tcp|{}|{}|{}", request.conn, *checked.address, request.port);
    if (request.web && request.early) label += "|e";
    else if (request.paced && !request.web && !request.telnet) label += "|p";
    webrtc::DataChannelOptions options;
    options.ordered = true;
    auto channel = pc->createDataChannel(label, options);
    if (!channel) return;
    auto early = std::move(request.early);
    addTunnel(*channel, request, false, std::move(early));
    (void)checked;
}

void HostSession::openScreenSharingLogin(const std::string& conn, const std::string& host, std::uint16_t port, bool paced) {
    if (!controlsNow() || mode != Mode::screen || !pc || host != "127.0.0.1" || port != 5900 || hasBadLabelCharacter(conn))
        return;
    if (!std::exchange(loginNoted, true))
        if (auto h = owner()) h->noteSessionLog(*this, "Log-in through this computer's screen sharing (technician)");
    if (!tunnelSide) return;
    webrtc::DataChannelOptions options;
    options.ordered = true;
    auto channel = pc->createDataChannel(fmt::format("tcp|{}|127.0.0.1|5900{}", conn, paced ? "|p" : ""), options);
    if (!channel) return;
    addTunnel(*channel, TunnelRequest{conn, host, port, false, false, paced, std::nullopt}, true, std::nullopt);
}

void HostSession::addTunnel(std::shared_ptr<webrtc::DataChannel> channel, const TunnelRequest& request, bool login,
                            std::optional<crypto::Bytes> early) {
    std::weak_ptr<HostSession> weak = weak_from_this();
    auto key = std::make_shared<const TunnelEndpoint*>(nullptr);
    TunnelEndpoint::Hooks hooks;
    hooks.probe = [weak](const std::string& c, double ts) {
        auto s = weak.lock();
        if (!s || !s->pointerChannel) return;
        (void)s->pointerChannel->send(webrtc::DataBuffer{Json{{"t", "tprobe"}, {"c", c}, {"ts", ts}}.dump(), false});
    };
    hooks.closed = [weak, key] {
        if (auto s = weak.lock(); s && *key) s->tunnels.erase(*key);
    };
    const std::string scope = login ? "mac" : std::string(tunnelScopeText(tunnelSide->scope()));
    if (!request.web)
        hooks.refused = [weak, request, scope] {
            if (auto s = weak.lock())
                s->sendControl({{"t", "tunnel-refused"}, {"conn", request.conn}, {"host", request.host}, {"port", request.port},
                                {"scope", scope}, {"reason", "closed"}});
        };
    if (request.telnet)
        hooks.connected = [weak, conn = request.conn](const std::string& address) {
            if (auto s = weak.lock()) s->sendControl({{"t", "tunnel-connected"}, {"conn", conn}, {"address", address}});
        };
    bool slow = link.slowLink || UserDefaults::standard().boolean("uplinkSlow");
    auto endpoint = tunnelSide->makeEndpoint(std::move(channel), std::move(hooks), slow, std::move(early));
    if (!endpoint) return;
    *key = endpoint.get();
    tunnels[endpoint.get()] = std::move(endpoint);
}

}  // namespace kn
