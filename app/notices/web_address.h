#pragma once
// The question the notices ask of a web address given by the server.

#include <string>
#include <string_view>

namespace kn {

// True when the text begins with "https://" (exactly so, case and all) and the rest is made only of
// the characters an address may hold: a blank, a control or non-ASCII character, one of "<>\"{}|\\^`",
// a second "#" or a "%" not followed by two hexadecimal digits make it no address.
bool isHttpsAddress(std::string_view text);

}  // namespace kn
