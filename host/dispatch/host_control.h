#pragma once
// The program's control dispatcher: technicians' input goes to this computer's input injector, and the
// handlers of the controller's parts are set on it.

#include <memory>

#include "host/dispatch/control_dispatcher.h"
#include "host/input/input_injector.h"
#include "host/session/controller_session_owner.h"
#include "host/session/host_session.h"

namespace kn {

class HostController;

// The plain facts the dispatcher's gates read for a session of the controller (none: no controller).
// Safe off the main queue; facts that only the main queue may read count as absent there.
ControlFacts controlFacts(const HostSession& session, const HostController* controller);

// Input services over an injector (none: input goes nowhere). The injector must outlive the dispatcher.
ControlDispatcher::Services injectorServices(InputInjector* injector);

// The dispatcher of the process's host sessions, with every handler the program has.
std::shared_ptr<ControlDispatcher> makeHostControl(InputInjector* injector);

// The route of the controller's sessions' messages into the dispatcher, with the current controller's facts.
ControlMessageRoute controlRoute(std::shared_ptr<ControlDispatcher> dispatcher);

}  // namespace kn
