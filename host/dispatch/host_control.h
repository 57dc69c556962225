#pragma once
// The program's control dispatcher with its handlers: technicians' input goes to this computer's input
// injector, and each handler of the controller's parts is set on the dispatcher. One per process.

#include <memory>

#include "host/dispatch/auth_answers.h"
#include "host/dispatch/control_dispatcher.h"
#include "host/dispatch/host_control_parts.h"
#include "host/dispatch/picture_settings.h"
#include "host/dispatch/terminal_messages.h"
#include "host/dispatch/viewer_preferences.h"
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

class HostControl {
public:
    // The handlers hold this object: it must outlive the work the dispatcher queued.
    struct Parts {
        HostControlParts controller;
        ViewerPreferences::Parts preferences;
        TerminalMessages::Parts terminals;
        AuthAnswers::Parts auth;  // its input route is the dispatcher's
    };
    HostControl(ControlDispatcher::Services services, Parts all);
    HostControl(const HostControl&) = delete;
    HostControl& operator=(const HostControl&) = delete;

    ControlDispatcher dispatcher;
    HostControlParts parts;
    PictureSettings picture{parts};
    ViewerPreferences preferences;
    TerminalMessages terminals;
    AuthAnswers auth;
};

// The process's host control over its injector, with the parts the program has.
std::shared_ptr<HostControl> makeHostControl(InputInjector* injector);

// The route of the controller's sessions' messages into the dispatcher, with the current controller's facts.
ControlMessageRoute controlRoute(std::shared_ptr<HostControl> control);

}  // namespace kn
