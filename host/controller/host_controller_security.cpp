// The end of a session whose technician failed the security check, and the customer's sentence on it.

#include <fmt/format.h>

#include "host/controller/host_controller.h"
#include "platform/log/log.h"
#include "platform/text/uuid.h"

namespace kn {

namespace {
const char* shortText(PeerVerification::Failure reason) {
    switch (reason) {
    case PeerVerification::Failure::noProof: return "did not prove its identity";
    case PeerVerification::Failure::failedCheck: return "failed the identity check";
    case PeerVerification::Failure::unattendedPassword: return "could not prove the unattended password for this connection";
    case PeerVerification::Failure::changedKey: return "uses a different key than before";
    }
    return "failed the security check";
}
}  // namespace

std::string HostController::securityFailureText(const std::string& name, PeerVerification::Failure reason) {
    return name + " " + shortText(reason) + ". The session was ended.";
}

void HostController::failSecurityCheck(const std::shared_ptr<ControlledSession>& session, PeerVerification::Failure reason) {
    auto name = session->technician.displayName();
    log::write("host", fmt::format("security check failed – {} {}", name, shortText(reason)));
    if (session->logID)
        if (auto* entry = sessionLog_->find(*session->logID)) entry->access = "Security check failed";
    if (services_.postNotification)
        services_.postNotification(text::newUuidText(), "Connection closed for your safety", securityFailureText(name, reason), "");
    endSession(session, true, std::string("Security check failed on the remote computer: this app ") + shortText(reason) + ".",
               "security-failed", true);
}

}  // namespace kn
