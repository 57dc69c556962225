#pragma once
// Connect links: "kestrelon://connect/<IDs>?mode=…&monitor=…&url=…&profile=…" and the web form
// "<web base>/open?to=<IDs>&…", and the call invitations on "kestrelon://join" and "<web base>/call".
// Links come from other programs (any web page can open one): every reader here is strict, caps what
// it reads and answers none for anything it cannot use. No state; main thread or any thread.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/url.h"

namespace kn::ConnectLink {

enum class Kind { screen, files, terminal, manage, browser };
std::string_view kindText(Kind kind);
std::optional<Kind> kindFromText(std::string_view text);

struct Link {
    std::vector<std::string> ids;
    Kind kind = Kind::screen;
    std::optional<std::string> monitor;
    std::optional<std::string> address;
    std::optional<std::string> profile;  // upper-case UUID text
    bool truncated = false;
    bool operator==(const Link&) const = default;
};

// Longest link text read at all; a longer one is no link.
inline constexpr std::size_t kMaxLinkLength = 16 * 1024;
inline constexpr std::size_t kMaxIDs = 10;

// The product site's own hosts, and the host of the configured web base (lower-cased) when it reads.
std::set<std::string> webHosts(std::string_view webBase);

// The first item named exactly `name`, trimmed of blanks and tabs; an item without a value is absent.
std::optional<std::string> queryValue(std::string_view name, const net::QueryItems& items);

// Either form; none when the text is neither form or names no usable ID.
std::optional<Link> parse(std::string_view url, std::string_view webBase);

// A link for these computers: the web form, or the application form when the web base is unusable.
std::string make(const std::vector<std::string>& ids, Kind kind, const std::optional<std::string>& monitor,
                 std::string_view webBase);

// The confirmation's "Opens" line.
std::string describe(const Link& link);

// Whether the text is a call invitation (a "hub" item on either invitation form).
bool isCallInvite(std::string_view url, std::string_view webBase);

struct CallInvite {
    std::string hub;       // nine digits
    std::string invite;    // not empty, no ":"
    std::string passcode;  // digits, may be empty
    bool operator==(const CallInvite&) const = default;
};
// The values of an invitation; none when the hub is not nine digits or the token is empty or holds ":".
std::optional<CallInvite> readCallInvite(std::string_view url, std::string_view webBase);

// The web form of an invitation, its values percent-encoded (letters and digits come out unchanged).
std::string callInviteLink(std::string_view webBase, std::string_view hub, std::string_view invite,
                           std::string_view passcode);

}  // namespace kn::ConnectLink
