#include "app/mainwindow/connect_rules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "account/account_api.h"
#include "connect/signaling_client.h"
#include "platform/text/text.h"

namespace kn {
namespace {

std::string_view trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool isIPv4(const std::string& s) {
    in_addr a{};
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}
bool isIPv6(const std::string& s) {
    in6_addr a{};
    return inet_pton(AF_INET6, s.c_str(), &a) == 1;
}
bool isPort(std::string_view s) {
    if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    int v = std::stoi(std::string(s));
    return v > 0 && v <= 65535;
}
bool isHostName(std::string_view s) {
    if (s.empty() || s.size() > 253) return false;
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}
bool endsWithLocal(std::string_view s) {
    constexpr std::string_view tail = ".local";
    if (s.size() <= tail.size()) return false;
    auto end = s.substr(s.size() - tail.size());
    return std::equal(end.begin(), end.end(), tail.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

std::size_t codePointCount(std::string_view utf8) { return text::codePoints(utf8).size(); }

}  // namespace

std::optional<std::string> lanEndpoint(std::string_view text) {
    std::string t(trimmed(text));
    if (t.empty()) return std::nullopt;
    if (isIPv4(t) || isIPv6(t)) return t;
    if (t.front() == '[') {
        auto close = t.find("]:");
        if (close != std::string::npos && isIPv6(t.substr(1, close - 1)) && isPort(std::string_view(t).substr(close + 2)))
            return t;
        return std::nullopt;
    }
    auto colon = t.find(':');
    if (colon != std::string::npos) {
        if (t.find(':', colon + 1) != std::string::npos) return std::nullopt;
        if (isHostName(std::string_view(t).substr(0, colon)) && isPort(std::string_view(t).substr(colon + 1))) return t;
        return std::nullopt;
    }
    if (endsWithLocal(t) && isHostName(t)) return t;
    return std::nullopt;
}

bool looksLikeAddress(std::string_view text) {
    if (text.empty()) return false;
    if (text.find_first_of(".:[") != std::string_view::npos) return true;
    auto points = text::codePoints(text);
    return !points.empty() && text::isLetter(points.front()) && codePointCount(digitsOnly(text)) < 9;
}

bool canConnect(std::string_view remoteID, bool probing) {
    if (probing) return false;
    return lanEndpoint(remoteID).has_value() || codePointCount(digitsOnly(remoteID)) == 9;
}

std::string tidiedEntry(std::string_view text) {
    if (looksLikeAddress(text)) return std::string(text);
    return groupedID(text::prefixCharacters(digitsOnly(text), 9));
}

StatusLine statusLine(HostStatus status, bool lanOnly) {
    switch (status) {
    case HostStatus::connecting: return {StatusColor::orange, "Connecting…"};
    case HostStatus::online: return {StatusColor::green, lanOnly ? "Ready · this network only" : "Ready"};
    case HostStatus::offline:
        return {StatusColor::red, lanOnly ? "Not reachable in this network" : "Offline — retrying"};
    }
    return {StatusColor::orange, "Connecting…"};
}

std::string serverDisplayName(std::string_view serverURL) {
    std::string_view s = serverURL;
    auto scheme = s.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return std::string(serverURL);
    auto rest = s.substr(scheme + 3);
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        host = close == std::string_view::npos ? std::string_view{} : host.substr(1, close - 1);
    } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (host.empty()) return std::string(serverURL);
    return std::string(host);
}

std::string shownID(std::string_view id) { return id.empty() ? std::string("— — —") : groupedID(id); }

std::string unattendedStatusText(bool allowedByOrganization, bool unattendedEnabled) {
    if (!allowedByOrganization) return "Switched off by your organization: every connection must be accepted here.";
    return unattendedEnabled ? "On: IT can connect with the password, no confirmation needed."
                             : "Off: every connection must be accepted here.";
}

std::optional<std::string> unattendedPasswordCheck(std::string_view password, std::string_view repeated) {
    if (text::characterCount(password) < 10) return "Use at least 10 characters.";
    if (password == repeated) return std::nullopt;
    return "The passwords do not match.";
}

BrandTones brandTones(std::optional<RGBA> color) {
    if (!color) return {};
    RGBA faded = *color;
    faded.a = 0.75;
    return {color, faded};
}

}  // namespace kn
