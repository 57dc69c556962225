#pragma once
// Text comparison in which runs of digits compare by their numeric value ("0.20.176" orders after
// "0.20.22"); every other character compares one by one, case-sensitive. Versions of peers and of
// this program are compared with it.

#include <compare>
#include <string_view>

namespace kn {

std::strong_ordering compareNumeric(std::string_view a, std::string_view b);

}  // namespace kn
