#pragma once
// Localized texts with "%@" placeholders, filled in order, as the program's string tables hold them.

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/text/localized.h"

namespace kn {

inline std::string formatLocalized(std::string_view english, std::initializer_list<std::string_view> values) {
    return text::localizedFormat(english, values);
}

}  // namespace kn
