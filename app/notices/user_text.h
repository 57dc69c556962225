#pragma once
// One sentence a person can act on, for an error that a server call, a file operation or a helper
// process gave.

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace kn {

// Error domains that userText tells apart. Errors of the HTTP and WebSocket clients use the first.
inline constexpr std::string_view urlLoadingErrorDomain = "NSURLErrorDomain";
inline constexpr std::string_view fileErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view posixErrorDomain = "NSPOSIXErrorDomain";

// The sentence for the error. `serverCode` is the "code" text that the account API's error carries for
// a server error code (share_outside_off, share_outside_refused, share_gone); a code it does not know
// falls through to the rules by domain. Where no rule applies the error's own message is the sentence.
std::string userText(const Error& error, const std::optional<std::string>& serverCode = std::nullopt);

}  // namespace kn
