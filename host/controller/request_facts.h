#pragma once
// What the request checks work out from a request and carry from step to step.

#include <optional>
#include <string>

#include "connect/signal_message.h"
#include "host/controller/host_controller.h"

namespace kn {

struct RequestFacts {
    std::string sid;
    ControlledSession::Mode mode = ControlledSession::Mode::screen;
    TechnicianIdentity identity;
    std::string callerID;  // over the LAN always empty
    std::string callerIP;
    bool viaLAN = false;
    std::optional<std::string> lanCode;
};

// An admission of the request with the facts every path passes; the caller adds what its kind needs.
inline HostController::Admission admissionFor(const RequestFacts& f, const SignalMessage& m, std::string kind) {
    HostController::Admission a;
    a.sid = f.sid;
    a.technician = f.identity;
    a.mode = f.mode;
    a.view = m.view;
    a.remoteID = f.callerID;
    a.ip = f.callerIP;
    a.kind = std::move(kind);
    a.viaLAN = f.viaLAN;
    return a;
}

}  // namespace kn
