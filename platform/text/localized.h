#pragma once
// User-facing texts are looked up by their English wording.

#include <string>
#include <string_view>

namespace kn::text {

// The text in the user's language. English is the only language the program ships, so for now this
// returns the English wording as it stands.
std::string localized(std::string_view english);

}  // namespace kn::text
