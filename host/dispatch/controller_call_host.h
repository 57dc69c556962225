#pragma once
// The call handlers' view of the current host controller and its host sessions. What the program does
// not have yet answers as absent: no camera source ("No camera found."), no screen share, no customer's
// call window and no group calls carried here (so a takeover keeps its plan); the sessions' camera and
// share senders are the host session's. The server probe is the link's status request.

#include <memory>

#include "host/dispatch/call_host.h"

namespace kn {

std::shared_ptr<CallHost> controllerCallHost();

}  // namespace kn
