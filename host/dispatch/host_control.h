#pragma once
// The program's control dispatcher: technicians' input goes to this computer's input injector, and the
// handlers of the controller's parts are set on it.

#include <memory>

#include "host/dispatch/control_dispatcher.h"
#include "host/input/input_injector.h"

namespace kn {

// Input services over an injector (none: input goes nowhere). The injector must outlive the dispatcher.
ControlDispatcher::Services injectorServices(InputInjector* injector);

// The dispatcher of the process's host sessions, with every handler the program has.
std::shared_ptr<ControlDispatcher> makeHostControl(InputInjector* injector);

}  // namespace kn
