#pragma once
// The X server's displays through DPMS, for a capture that must not start on a sleeping display:
// whether they sleep, and the user activity that wakes them.

#include <functional>
#include <optional>
#include <string>

namespace kn::power {

struct DisplayWake {
    // Whether the displays sleep; nullopt when the server cannot tell. Empty without DPMS.
    std::function<std::optional<bool>()> asleep;
    // Powers the displays on and resets the screen saver, as a key press would. Empty without DPMS.
    std::function<void()> wake;
};

// For the X display named (nullopt: $DISPLAY); both functions empty when no server with DPMS answers
// (Xvfb among them). The functions hold their connection; call them from one thread at a time.
DisplayWake openDisplayWake(const std::optional<std::string>& display = std::nullopt);

}  // namespace kn::power
