#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kn {

// The maker's web site, without a trailing "/": the about panel links to it, the help pages lie below it,
// and it is the built-in web address of the notices.
inline constexpr std::string_view productWebSite = "https://kestrelon.app";

// The digest's bytes as two lower-case hexadecimal digits each; joined they make its 64-digit text.
std::array<std::string, 32> hexBytes(std::span<const std::uint8_t, 32> digest);

// Whether an access-list entry holds a character that is neither numeric (in any script) nor "*":
// such an entry is something other than a computer ID or an ID pattern.
bool isNotIDPattern(std::string_view entry);

}  // namespace kn
