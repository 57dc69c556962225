#include "app/foundation/reason_message.h"

#include <algorithm>
#include <iterator>

#include "platform/text/localized.h"

namespace kn {
namespace {

struct Reason {
    std::string_view code;
    const char* message;       // the message, or its Mac wording where there are two
    const char* otherMessage;  // the wording for a computer that is not a Mac, where it differs
};

// Ordered by code, for the binary search below.
constexpr Reason kReasons[] = {
    {"2fa-required", "This computer asks for a two-factor code.", nullptr},
    {"access-denied", "The remote computer does not accept connections from you (access control list).", nullptr},
    {"access-policy", "Your team's access rules don't allow this from here or at this time.", nullptr},
    {"bad-2fa", "Wrong two-factor code.", nullptr},
    {"bad-password", "Wrong password.", nullptr},
    {"busy", "The remote computer is busy with another request. Try again in a minute.", nullptr},
    {"call-declined", "The call was declined.", nullptr},
    {"call-login-window", "This Mac is at the login window: nobody there to answer a call.", nullptr},
    {"call-merged", "Joining the group call…", nullptr},
    {"calls-off", "Calls are switched off on this computer.", nullptr},
    {"capture-failed", "The remote computer could not start screen sharing.", nullptr},
    {"capture-stopped", "Screen capture stopped on the remote computer.", nullptr},
    {"dismissed", "The remote user dismissed the request.", nullptr},
    {"interrupted", "The connection was interrupted.", nullptr},
    {"join-admitted", "You're let in – the call comes in a moment.", nullptr},
    {"join-denied", "The host didn't let you in.", nullptr},
    {"join-invalid", "The invite or its passcode isn't valid (any more).", nullptr},
    {"join-moved", "The call moved to another computer – asking there…", nullptr},
    {"locked-out", "Too many wrong passwords for this ID. Try again in 10 minutes.", nullptr},
    {"login-window-files", "This Mac is at the login window: file transfer is available once someone is signed in.", nullptr},
    {"login-window-password", "This Mac is at the login window: connect with its unattended access password.", nullptr},
    {"no-answer", "Nobody answered the call.", nullptr},
    {"no-calls", "This computer can't take calls. It needs a newer Kestrelon.", nullptr},
    {"no-offer", "The remote computer accepted, but its connection didn't start. Quitting and reopening Kestrelon there usually helps.", nullptr},
    {"no-screen-permission", "The remote computer has not allowed Kestrelon to record the screen yet.", nullptr},
    {"not-verified-team", "This computer only accepts technicians of certain verified companies.", nullptr},
    {"offline", "This ID is not online.", nullptr},
    {"outside-hours", "Unattended access to this computer is only allowed at set times, and nobody there can accept right now.", nullptr},
    {"rate-limited", "Too many attempts. Wait a minute and try again.", nullptr},
    {"remote-lan-only", "The remote computer now takes connections only in its own network.", nullptr},
    {"remote-power-off", "The remote Mac is shutting down, restarting or logging out.", nullptr},
    {"remote-quit", "Kestrelon was quit on the remote Mac.", "Kestrelon was closed on the remote computer."},
    {"remote-restart", "Kestrelon restarts on the remote Mac. Reconnecting…", nullptr},
    {"remote-update", "Kestrelon restarts on the remote Mac to install an update. Reconnecting…", "Kestrelon restarts on the remote computer to install an update. Reconnecting…"},
    {"security-failed", "Security check failed on the remote computer. The session was ended.", nullptr},
    {"send-busy", "Files from you are waiting to be accepted there already.", nullptr},
    {"send-declined", "The files were declined.", nullptr},
    {"send-unknown", "This computer takes files only from someone who was connected to it before. Connect once first.", nullptr},
    {"technician-quit", "The technician quit Kestrelon.", nullptr},
    {"too-many-dismissed", "The remote user dismissed several requests. Try again later.", nullptr},
    {"unknown-technician", "This computer takes connections in its network only from technicians it knows. Connect once through the Kestrelon server first – or turn this off there (Settings › Access › In this network).", nullptr},
    {"user-signed-in", "The user signed in. Reconnecting to their session…", nullptr},
    {"user-switched", "The Mac switched to another user. Reconnecting…", nullptr},
};

}  // namespace

std::optional<std::string> reasonMessage(std::optional<std::string_view> code, std::optional<std::string> fallback,
                                         bool mac) {
    if (!code) return fallback;
    if (*code == "access-policy" && fallback) return fallback;
    auto it = std::lower_bound(std::begin(kReasons), std::end(kReasons), *code,
                               [](const Reason& r, std::string_view c) { return r.code < c; });
    if (it == std::end(kReasons) || it->code != *code) return fallback;
    const char* message = (!mac && it->otherMessage) ? it->otherMessage : it->message;
    return text::localized(message);
}

}  // namespace kn
