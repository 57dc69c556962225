#pragma once
// A technician's request for access at the login window ("login-window-on"): noted in the session's log
// entry, then the set-up of the login-window agent runs (the person here gives an administrator's
// password); its outcome is reported to the technician with the capabilities again. Main queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/dispatch/control_dispatcher.h"

namespace kn {

class LoginWindowAccess {
public:
    struct Parts {
        // Sets the agent up; done with no error, an empty one when the person cancelled, or an error text.
        // Empty: it cannot be set up here.
        std::function<void(std::function<void(std::optional<std::string> error)> done)> enable;
        // The agent is installed now.
        std::function<bool()> installed;
        std::function<void(const ControlledSession&, const std::string&)> addToNote;
        std::function<void(ControlledSession&)> sendCapabilities;
    };

    explicit LoginWindowAccess(Parts parts) : parts_(std::move(parts)) {}

    void enable(const std::shared_ptr<ControlledSession>& session);
    void report(const std::optional<std::string>& error, ControlledSession& session);
    void install(ControlDispatcher& dispatcher);

    static constexpr const char* kNotSetUp = "Access at the login window cannot be set up on this computer.";

private:
    Parts parts_;
};

}  // namespace kn
