#pragma once
// The tray's facts as the host controller and the settings give them today.

#include "app/mainwindow/status_item.h"

namespace kn {
class HostController;
class UserDefaults;

// host may be none (no host controller in this process): no ID, connecting, no sessions.
StatusFacts hostStatusFacts(const HostController* host, const UserDefaults& defaults);

}  // namespace kn
