#pragma once
// User-facing texts are looked up by their English wording.

#include <initializer_list>
#include <string>
#include <string_view>

namespace kn::text {

// The text in the user's language. English is the only language the program ships, so for now this
// returns the English wording as it stands.
std::string localized(std::string_view english);

// The localized text with its placeholders ("%@" for a text, "%lld" for an integer) filled in order
// with the given values, already written as text. Placeholders beyond the values stay as they are.
std::string localizedFormat(std::string_view english, std::initializer_list<std::string_view> values);

}  // namespace kn::text
