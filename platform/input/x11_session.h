#pragma once
// Facts of the X session around the posted input: which devices post it, the desktop's double-click
// time, and the process of the focused window.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kn::input {

// The XI2 IDs of the XTest devices: an event whose source device is one of them was posted by fake
// input (ours), not typed or moved on this computer. Empty when no X display answers.
std::set<int> injectionDeviceIDs(const std::optional<std::string>& display = std::nullopt);

// Seconds between two presses that make a double click: the desktop's XSETTINGS Net/DoubleClickTime,
// else 0.4.
double doubleClickInterval(const std::optional<std::string>& display = std::nullopt);
// The integer setting of that name in the bytes of an _XSETTINGS_SETTINGS property.
std::optional<std::int32_t> xsettingsInteger(std::string_view settings, std::string_view name);

// Counts as user activity: the screen saver restarts its wait and sleeping displays wake.
void resetScreenSaver(const std::optional<std::string>& display = std::nullopt);

// The process ID that the focused top-level window names, when it names one.
std::optional<int> focusedWindowProcess(const std::optional<std::string>& display = std::nullopt);

}  // namespace kn::input
