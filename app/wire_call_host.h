#pragma once
// The host side's parts that reach the technician's side of the program: the session manager's group
// calls (their hubs, the call that gives way to a newer hub, the takeover from a successor plan), the
// stop of the backup voice and the session windows' answer to a relayed drag question.

#include "host/controller/host_controller.h"
#include "host/dispatch/controller_call_host.h"
#include "host/dispatch/technician_pointer.h"

namespace kn {

CallHostParts hostCallParts();
// The controller's stop of the backup voice: the one it made, when it made one.
void fillBackupVoiceStop(HostController::Services& services);
// A technician's drag question that this computer's session windows relay to the computers they show.
std::optional<std::uint64_t> relayDragQuestion(std::function<void(std::vector<DraggedFile>)> answer);

}  // namespace kn
