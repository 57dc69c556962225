#pragma once
// The address of the Kestrelon server that the user can type into the settings. Account tokens and
// passwords travel to that address, so an address is taken only when its traffic is encrypted (https),
// or when it never leaves this computer (http to a loopback address, for a test server).

#include <functional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace kn {
class UserDefaults;
}

namespace kn::ui {

// The text with blanks and tabs removed at both ends.
std::string trimBlanksAndTabs(std::string_view text);

// Checks an address after trimming and answers it trimmed. The empty text is accepted (it means "use
// the built-in server"). Accepted otherwise: what isPermittedServerAddress permits (https to any host,
// http to a loopback host). Refused with a sentence for the user: anything else.
Result<std::string> checkServerAddress(std::string_view typed);

// The Apply of the server field: checks the typed text and, when it is accepted, stores it as
// "serverURL" and calls restartServerLink (when set). A refused address changes nothing.
Result<std::string> applyServerAddress(std::string_view typed, UserDefaults& defaults,
                                       const std::function<void()>& restartServerLink);

}  // namespace kn::ui
