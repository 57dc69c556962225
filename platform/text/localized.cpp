#include "platform/text/localized.h"

#include "platform/text/linux_wording.h"

namespace kn::text {

std::string localized(std::string_view english) {
    // English is the only catalogue, in this system's words: the few texts written for a Mac desktop
    // read as they do on Linux. A translation for the user's language, once there is one, is looked up
    // here by the English wording, with that wording as the fallback.
    if (auto wording = linuxWording(english)) return std::string(*wording);
    return std::string(english);
}

}  // namespace kn::text
