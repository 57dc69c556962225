#pragma once
// Refusals, end reasons and call outcomes travel as short codes ("bad-password"); this is the one
// place where a code becomes the sentence shown to the technician.

#include <optional>
#include <string>
#include <string_view>

namespace kn {

// The message for the code; the fallback for an unknown code or none; for "access-policy" the
// fallback when there is one. `mac` picks the Mac wording where a message has two.
std::optional<std::string> reasonMessage(std::optional<std::string_view> code, std::optional<std::string> fallback,
                                         bool mac);

}  // namespace kn
