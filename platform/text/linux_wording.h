#pragma once
// The program's own English texts that speak of a Mac desktop, in the words of this system: this
// computer is "the computer" or "this computer", never "the Mac", and the program's icon sits in the
// tray, not the menu bar. Texts that describe a remote Mac are not in the table and keep their words.

#include <optional>
#include <string_view>

namespace kn::text {

// The Linux wording of a text, matched whole; none for a text that needs no change.
std::optional<std::string_view> linuxWording(std::string_view english);

}  // namespace kn::text
