#pragma once
// The tray's facts as the host controller, the session manager and the settings give them today.

#include <memory>
#include <vector>

#include "app/mainwindow/status_item.h"
#include "platform/dispatch/dispatch.h"

namespace kn {
class HostController;
class SessionManager;
class UserDefaults;
class ViewerController;

// host may be none (no host controller in this process): no ID, connecting, no sessions.
StatusFacts hostStatusFacts(const HostController* host, const UserDefaults& defaults);

// The technician's sessions as rows of the tray, in the manager's order; `front` is the session whose
// window was last made key. The listed viewers (same order) go to `listed`, so that the menu's
// actions reach the session that was shown even when the list changes while the menu is open.
void addTechnicianSessions(StatusFacts& facts, const SessionManager* manager, const UserDefaults& defaults,
                           const ViewerController* front, dispatch::TimePoint now,
                           std::vector<std::weak_ptr<ViewerController>>* listed = nullptr);

}  // namespace kn
