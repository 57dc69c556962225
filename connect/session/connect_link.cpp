#include "connect/session/connect_link.h"

#include <algorithm>

#include "account/account_api.h"
#include "platform/text/text.h"
#include "platform/text/uuid.h"

namespace kn::ConnectLink {

namespace {

// The product site's own hosts: its bare domain, its web server and the maker's second host.
constexpr std::string_view kBuiltInWebHosts[] = {"kestrelon.app", "www.kestrelon.app", "get.kestrelon.app"};

// A URL split as written: the scheme and the authority unchanged (they compare exactly), the path and
// the query raw. `parts` is the checked reading (no blanks or control characters, lower-cased host).
struct RawUrl {
    std::string scheme, authority, path;
    net::QueryItems items;
    net::UrlParts parts;
};

std::optional<RawUrl> split(std::string_view url) {
    if (url.size() > kMaxLinkLength) return std::nullopt;
    auto parts = net::parseUrl(url);
    if (!parts) return std::nullopt;
    auto colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    RawUrl raw;
    raw.parts = std::move(*parts);
    raw.scheme = std::string(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 3);
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::string_view query;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    auto slash = rest.find('/');
    raw.authority = std::string(rest.substr(0, slash));
    raw.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    raw.items = net::queryItems(query);
    return raw;
}

std::size_t codePointCount(std::string_view text) { return text::codePoints(text).size(); }

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Splits at ",", ";", "+", "/" and line feeds; each piece's number characters, kept when they are nine.
std::vector<std::string> splitIDs(std::string_view text) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && std::string_view(",;+/\n").find(text[i]) == std::string_view::npos) continue;
        std::string digits = digitsOnly(text.substr(start, i - start));
        start = i + 1;
        if (codePointCount(digits) != 9) continue;
        if (std::find(ids.begin(), ids.end(), digits) == ids.end()) ids.push_back(std::move(digits));
    }
    return ids;
}

// "all", "each", or an integer from 1 to 16 with an optional sign, as written.
std::optional<std::string> monitorValue(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string text = lower(*value);
    if (text == "all" || text == "each") return text;
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    int number = 0;
    for (char c : digits) number = std::min(number * 10 + (c - '0'), 1000);  // saturates past the range
    if (negative || number < 1 || number > 16) return std::nullopt;
    return text;
}

std::string trimmedBase(std::string_view webBase) {
    std::string base(webBase);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

bool isWeb(const RawUrl& raw, std::string_view webBase) {
    return (raw.scheme == "https" || raw.scheme == "http") && webHosts(webBase).contains(raw.parts.host);
}

}  // namespace

std::string_view kindText(Kind kind) {
    switch (kind) {
    case Kind::screen: return "screen";
    case Kind::files: return "files";
    case Kind::terminal: return "terminal";
    case Kind::manage: return "manage";
    case Kind::browser: return "browser";
    }
    return "screen";
}

std::optional<Kind> kindFromText(std::string_view text) {
    for (Kind k : {Kind::screen, Kind::files, Kind::terminal, Kind::manage, Kind::browser})
        if (kindText(k) == text) return k;
    return std::nullopt;
}

std::set<std::string> webHosts(std::string_view webBase) {
    std::set<std::string> hosts(std::begin(kBuiltInWebHosts), std::end(kBuiltInWebHosts));
    if (auto parts = net::parseUrl(webBase); parts && !parts->host.empty()) hosts.insert(parts->host);
    return hosts;
}

std::optional<std::string> queryValue(std::string_view name, const net::QueryItems& items) {
    for (const auto& [key, value] : items) {
        if (key != name) continue;
        if (!value) return std::nullopt;
        std::string_view v = *value;
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        return std::string(v);
    }
    return std::nullopt;
}

std::optional<Link> parse(std::string_view url, std::string_view webBase) {
    auto raw = split(url);
    if (!raw) return std::nullopt;
    std::string idsText;
    if (raw->scheme == "kestrelon" && raw->authority == "connect") {
        idsText = net::percentDecode(raw->path);
    } else if (raw->path == "/open" && isWeb(*raw, webBase)) {
        auto to = queryValue("to", raw->items);
        if (!to) return std::nullopt;
        idsText = *to;
    } else {
        return std::nullopt;
    }
    auto ids = splitIDs(idsText);
    if (ids.empty()) return std::nullopt;
    Link link;
    link.truncated = ids.size() > kMaxIDs;
    if (link.truncated) ids.resize(kMaxIDs);
    link.ids = std::move(ids);
    if (auto mode = queryValue("mode", raw->items))
        link.kind = kindFromText(lower(*mode)).value_or(Kind::screen);
    link.monitor = monitorValue(queryValue("monitor", raw->items));
    if (auto address = queryValue("url", raw->items); address && !address->empty()) link.address = *address;
    if (auto profile = queryValue("profile", raw->items))
        if (auto uuid = text::Uuid::parse(*profile)) link.profile = uuid->text();
    return link;
}

std::string make(const std::vector<std::string>& ids, Kind kind, const std::optional<std::string>& monitor,
                 std::string_view webBase) {
    std::string base = trimmedBase(webBase) + "/open";
    auto parts = net::parseUrl(base);
    auto joined = [&](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < std::min(count, ids.size()); ++i) out += (i ? "," : "") + ids[i];
        return out;
    };
    if (!parts || parts->host.empty() || parts->hasQuery) return "kestrelon://connect/" + joined(ids.size());
    std::string url = base + "?to=" + net::percentEncode(joined(kMaxIDs), ",");
    if (kind != Kind::screen) url += "&mode=" + std::string(kindText(kind));
    if (monitor) url += "&monitor=" + net::percentEncode(*monitor);
    return url;
}

std::string describe(const Link& link) {
    std::string text;
    switch (link.kind) {
    case Kind::screen: text = "Opens: the screen"; break;
    case Kind::files: text = "Opens: files"; break;
    case Kind::terminal: text = "Opens: the terminal"; break;
    case Kind::manage: text = "Opens: Manage"; break;
    case Kind::browser:
        text = "Opens: the browser through the remote computer";
        if (link.address) text += ", with " + *link.address;
        break;
    }
    if (link.monitor) {
        text += " · ";
        if (*link.monitor == "all") text += "all monitors in one view";
        else if (*link.monitor == "each") text += "each monitor in its own window";
        else text += "monitor " + *link.monitor;
    }
    return text;
}

bool isCallInvite(std::string_view url, std::string_view webBase) {
    auto raw = split(url);
    if (!raw) return false;
    bool hasHub = std::any_of(raw->items.begin(), raw->items.end(), [](const auto& item) { return item.first == "hub"; });
    if (!hasHub) return false;
    if (raw->scheme == "kestrelon" && raw->authority == "join") return true;
    return (raw->path == "/call" || raw->path == "/call/" || raw->path == "/call.html") && isWeb(*raw, webBase);
}

std::optional<CallInvite> readCallInvite(std::string_view url, std::string_view webBase) {
    if (!isCallInvite(url, webBase)) return std::nullopt;
    auto raw = split(url);
    CallInvite invite;
    invite.hub = digitsOnly(queryValue("hub", raw->items).value_or(""));
    if (codePointCount(invite.hub) != 9) return std::nullopt;
    invite.invite = queryValue("invite", raw->items).value_or("");
    if (invite.invite.empty() || invite.invite.find(':') != std::string::npos) return std::nullopt;
    invite.passcode = digitsOnly(queryValue("code", raw->items).value_or(""));
    return invite;
}

std::string callInviteLink(std::string_view webBase, std::string_view hub, std::string_view invite,
                           std::string_view passcode) {
    // Percent-encoded: a token holding "&", "#", "+" or a blank must read back as itself.
    return trimmedBase(webBase) + "/call?hub=" + net::percentEncode(hub) + "&invite=" + net::percentEncode(invite) +
           "&code=" + net::percentEncode(passcode);
}

}  // namespace kn::ConnectLink
