#include "host/dispatch/login_window_access.h"

#include "platform/log/log.h"

namespace kn {

void LoginWindowAccess::enable(const std::shared_ptr<ControlledSession>& session) {
    if (parts_.addToNote) parts_.addToNote(*session, "Access at the login window");
    if (!parts_.enable) return report(std::string(kNotSetUp), *session);
    std::weak_ptr<ControlledSession> weak = session;
    parts_.enable([this, weak](std::optional<std::string> error) {
        if (auto s = weak.lock()) report(error, *s);
    });
}

void LoginWindowAccess::report(const std::optional<std::string>& error, ControlledSession& session) {
    log::write("host", "access at the login window for the technician: " +
                           (!error ? std::string("on") : error->empty() ? std::string("cancelled") : *error));
    // "on" is what is installed now, whatever this attempt did.
    const bool on = parts_.installed && parts_.installed();
    session.sendControl(Json{{"t", "login-window"}, {"on", on}, {"error", error.value_or("")}});
    if (parts_.sendCapabilities) parts_.sendCapabilities(session);
}

void LoginWindowAccess::install(ControlDispatcher& dispatcher) {
    dispatcher.on("login-window-on", [this](const ControlCall& c) { enable(c.session); });
}

}  // namespace kn
