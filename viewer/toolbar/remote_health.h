#pragma once
// The remote computer's health as the session shows it: the host's last health values or, for a
// computer whose application version is known outside calls, a health with every value unknown; with
// the application's version and release line.

#include <optional>

#include "viewer/toolbar/device_health.h"

namespace kn {

class ViewerController;

std::optional<DeviceHealth> remoteHealth(const ViewerController& viewer);

}  // namespace kn
