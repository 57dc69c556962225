#pragma once
// What this computer lets the program do with its screen, asked of the X display: whether it can be
// read at all (the display opens) and whether input can be posted on it (the XTEST extension). X11 asks
// nobody's leave for either, so these are the whole answer; each call opens the display and closes it.

#include <optional>
#include <string>

namespace kn::desktop {

bool screenCanBeRead(const std::optional<std::string>& display = std::nullopt);
bool inputCanBePosted(const std::optional<std::string>& display = std::nullopt);

}  // namespace kn::desktop
