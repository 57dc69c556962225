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

std::string localizedFormat(std::string_view english, std::initializer_list<std::string_view> values) {
    std::string pattern = localized(english), out;
    auto next = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        std::size_t length = pattern.compare(i, 2, "%@") == 0 ? 2 : pattern.compare(i, 4, "%lld") == 0 ? 4 : 0;
        if (length && next != values.end()) {
            out += *next++;
            i += length - 1;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace kn::text
