#pragma once
// Taking addresses apart: scheme, host and query of an absolute address, query items, percent
// encoding, and whether a host names this computer. Plain text work, no network.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kn::net {

struct UrlParts {
    std::string scheme;  // lower-cased
    std::string host;    // lower-cased; an IPv6 literal without its brackets; may be empty
    std::string query;   // after "?", before "#"; empty when there is none
    bool hasQuery = false;
};

// "scheme://[userinfo@]host[:port][/path][?query][#fragment]". None when the text holds blanks or
// control characters, the scheme is malformed, an IPv6 literal is not closed, or the port is not a
// number of at most five digits. The host is what follows the last "@" of the authority, so
// "http://127.0.0.1@example.com" names example.com.
std::optional<UrlParts> parseUrl(std::string_view address);

using QueryItems = std::vector<std::pair<std::string, std::optional<std::string>>>;
// The query's items in order, percent-decoded; an item without "=" has no value; empty items
// (between two "&") are skipped.
QueryItems queryItems(std::string_view query);

// "%" and two hexadecimal digits become that byte; a "%" without them stays as it is. "+" stays "+".
std::string percentDecode(std::string_view text);
// Every byte except letters, digits, "-._~" and the characters in `kept` as "%" and two capital
// hexadecimal digits.
std::string percentEncode(std::string_view text, std::string_view kept = {});

// True for "localhost" (any case), the IPv6 loopback (with or without brackets) and an IPv4 address of
// 127.0.0.0/8 written as four decimal numbers. Names that merely begin like one ("127.0.0.1.example")
// and short forms ("127.1") are not loopback.
bool isLoopbackHost(std::string_view host);

}  // namespace kn::net
