#pragma once
// Host sessions made for the process's host controller: the maker HostController::Services::makeSession
// takes, and the owner through which those sessions signal the technician and end themselves.

#include <functional>
#include <memory>
#include <string>

#include "host/controller/controlled_session.h"
#include "host/dispatch/control_dispatcher.h"
#include "host/session/host_session_owner.h"

namespace kn {

class HostController;

// The plain facts the control dispatcher's gates read for a session of the controller (none: no
// controller). Safe off the main queue; facts that only the main queue may read count as absent there.
ControlFacts controlFacts(const HostSession& session, const HostController* controller);

class ControllerSessionOwner final : public HostSessionOwner {
public:
    explicit ControllerSessionOwner(std::shared_ptr<ControlDispatcher> dispatcher = nullptr)
        : dispatcher_(std::move(dispatcher)) {}
    // The technician's messages go to the control dispatcher, in arrival order.
    void handleControlMessage(const Json& message, HostSession& session) override;
    void sendSignal(const SignalMessage& message) override;
    // A failed set-up and a session that made no offer are connections that never started.
    void sessionSetUpFinished(HostSession& session, const std::optional<Error>& error) override;
    void sessionMadeNoOffer(HostSession& session) override;
    void endSession(HostSession& session, const std::string& reason, const std::string& message) override;
    std::string hostID() override;

private:
    std::shared_ptr<ControlDispatcher> dispatcher_;
};

using SessionMaker =
    std::function<std::shared_ptr<ControlledSession>(std::string, TechnicianIdentity, ControlledSession::Mode, bool)>;

// Makes host sessions owned by the controller that is current when they signal; their control messages
// go to the dispatcher (none: they are dropped).
SessionMaker controllerSessions(std::shared_ptr<ControlDispatcher> dispatcher = nullptr);

}  // namespace kn
