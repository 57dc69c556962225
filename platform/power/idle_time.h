#pragma once
// How long this computer's own keyboard and mouse have been left alone, from the X server's screen
// saver extension (input that XTest injects counts too, as it does for the screen saver).

#include <optional>
#include <string>

namespace kn::power {

// Seconds since the last input event the X server of the display (empty: $DISPLAY) saw; none when no
// X server answers or it has no screen saver extension. Any thread; the connection is kept.
std::optional<double> idleSeconds(const std::optional<std::string>& display = std::nullopt);

}  // namespace kn::power
