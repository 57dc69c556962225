#include "connect/transport_servers.h"

#include <algorithm>

#include "platform/net/url.h"
#include "platform/text/patterns.h"

namespace kn {

std::optional<TurnCredential> turnCredentials(const std::vector<IceServerConfig>& servers) {
    for (const auto& server : servers) {
        bool turn = std::ranges::any_of(server.urls, [](const std::string& url) {
            return text::lowercased(url).starts_with("turn:");
        });
        if (!turn) continue;
        if (server.username && server.credential && !server.username->empty() && !server.credential->empty())
            return TurnCredential{*server.username, *server.credential};
    }
    return std::nullopt;
}

namespace {

// The text split at ":" into at most two pieces, empty pieces dropped: the second piece is the rest
// after the first non-empty piece's colon run, so "h:1:2" gives "h" and "1:2".
std::vector<std::string_view> hostAndPort(std::string_view rest) {
    std::vector<std::string_view> pieces;
    while (!rest.empty() && pieces.size() < 2) {
        if (rest.front() == ':') {
            rest.remove_prefix(1);
            continue;
        }
        if (pieces.size() == 1) {
            pieces.push_back(rest);
            break;
        }
        auto colon = rest.find(':');
        pieces.push_back(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
    }
    return pieces;
}

// An optional sign, then digits only, with a value of 0..65535.
std::optional<std::uint16_t> portNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 8) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 65535 || (negative && value != 0)) return std::nullopt;
    return std::uint16_t(value);
}

// The server's own tunnel: "wss" with the host and port of an "https" base, path "/tunnel".
std::optional<std::string> serverTunnel(std::string_view base) {
    auto parts = net::parseUrl(base);
    if (!parts || parts->scheme != "https" || parts->host.empty()) return std::nullopt;
    // The authority's port, read from the text (after the last "@", past an IPv6 literal).
    std::string_view rest = base.substr(base.find("://") + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string_view port;
    auto close = rest.rfind(']');
    auto colon = rest.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) port = rest.substr(colon + 1);
    bool v6 = parts->host.find(':') != std::string::npos;
    std::string url = "wss://" + (v6 ? "[" + parts->host + "]" : parts->host);
    if (!port.empty()) url += ":" + std::string(port);
    url += "/tunnel";
    if (!net::parseUrl(url)) return std::nullopt;
    return url;
}

}  // namespace

std::vector<OwnServer> ownServers(const std::vector<IceServerConfig>& servers) {
    std::vector<OwnServer> out;
    for (const auto& server : servers) {
        for (const auto& url : server.urls) {
            auto colon = url.find(':');
            if (colon == std::string::npos) continue;
            std::string scheme = text::lowercased(std::string_view(url).substr(0, colon));
            if (scheme != "stun" && scheme != "turn") continue;
            std::string_view rest = std::string_view(url).substr(colon + 1);
            if (auto q = rest.find('?'); q != std::string_view::npos) {
                std::string query = text::lowercased(rest.substr(q + 1));
                rest = rest.substr(0, q);
                if (!query.empty() && query.find("transport=udp") == std::string::npos) continue;
            }
            auto pieces = hostAndPort(rest);
            if (pieces.empty() || pieces[0].empty()) continue;
            OwnServer entry;
            entry.host = std::string(pieces[0]);
            if (pieces.size() > 1) entry.port = portNumber(pieces[1]).value_or(3478);
            entry.user = server.username;
            entry.pass = server.credential;
            entry.turn = scheme == "turn";
            out.push_back(std::move(entry));
        }
    }
    return out;
}

std::vector<std::string> tunnelEndpoints(const std::vector<IceServerConfig>& servers, std::string_view serverURL) {
    std::vector<std::string> out;
    if (auto own = serverTunnel(serverURL)) out.push_back(std::move(*own));
    for (const auto& server : servers) {
        for (const auto& url : server.urls) {
            std::string lower = text::lowercased(url);
            if (!lower.starts_with("turn:") || lower.find("transport=tcp") == std::string::npos) continue;
            std::string_view rest = std::string_view(url).substr(5);
            rest = rest.substr(0, rest.find('?'));
            auto pieces = hostAndPort(rest);
            if (pieces.empty() || pieces[0].empty()) continue;
            std::string endpoint = "ws://" + std::string(pieces[0]) + ":" +
                                   (pieces.size() > 1 ? std::string(pieces[1]) : std::string("3478")) + "/tunnel";
            if (!net::parseUrl(endpoint)) continue;
            if (std::ranges::find(out, endpoint) == out.end()) out.push_back(std::move(endpoint));
        }
    }
    return out;
}

}  // namespace kn
