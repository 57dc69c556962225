#pragma once
// The X server's DPMS state: are the displays powered down? Internal to this folder.

#include <functional>
#include <optional>
#include <string>

namespace kn::power {

// A function that asks the X server of the display (empty: $DISPLAY) whether its displays sleep, or
// an empty function when no X server answers or it cannot power its displays down. The function
// holds the connection; it may be called from any one thread at a time, and answers nullopt once the
// server has gone away.
std::function<std::optional<bool>()> openDpms(const std::optional<std::string>& display);

}  // namespace kn::power
