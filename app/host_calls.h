#pragma once
// The host's call window and print jobs in the program: the customer's call window drawn by host/ui and
// fed from the call handlers' state, and the process's one print queue behind the handling of dropped
// files and print jobs.

#include <memory>

#include "host/controller/host_controller.h"
#include "host/dispatch/dropped_files.h"
#include "host/dispatch/host_control.h"

namespace kn {

// The call window's maker and its facts from the control's call state (held weakly).
void fillHostCallWindow(HostController::Services& services, const std::shared_ptr<HostControl>& control);

// The process's dropped files and print jobs, printing on the default printer after the person here
// agreed; made on first use and never released.
DroppedFiles& hostDroppedFiles();

}  // namespace kn
