#pragma once
// Just enough address parsing for the account model: scheme, host and query of an absolute address.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kn::url {

struct Parts {
    std::string scheme;  // lower-cased
    std::string host;    // lower-cased; an IPv6 literal without its brackets
    std::string query;   // after "?", before "#"; empty when there is none
    bool hasQuery = false;
};

// "scheme://[userinfo@]host[:port][/path][?query][#fragment]". None when the text holds blanks or
// control characters, the scheme is malformed, or the port is not a number.
std::optional<Parts> parse(std::string_view address);

// The query's items in order, percent-decoded; an item without "=" has no value.
std::vector<std::pair<std::string, std::optional<std::string>>> queryItems(std::string_view query);

// True for "localhost", ::1 and 127.0.0.0/8.
bool isLoopbackHost(std::string_view host);

}  // namespace kn::url
