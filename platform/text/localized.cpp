#include "platform/text/localized.h"

namespace kn::text {

std::string localized(std::string_view english) {
    // English is the only catalogue. A translation for the user's language, once there is one, is
    // looked up here by the English wording, with that wording as the fallback.
    return std::string(english);
}

}  // namespace kn::text
