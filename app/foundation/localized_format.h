#pragma once
// Localized texts with "%@" placeholders, filled in order, as the program's string tables hold them.

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/text/localized.h"

namespace kn {

inline std::string formatLocalized(std::string_view english, std::initializer_list<std::string_view> values) {
    std::string pattern = text::localized(english), out;
    auto next = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "%@") == 0 && next != values.end()) {
            out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace kn
