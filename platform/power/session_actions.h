#pragma once
// Asking the session manager (logind) to sleep, restart, shut down or end this login session.

#include <expected>
#include <optional>
#include <string>

namespace kn::power {

// kind: "sleep", "restart", "shutdown" or "logout". Answers why it failed when logind is not on the bus
// at the address (empty: the system bus) or refuses. Blocks for the call: main thread or any other.
std::expected<void, std::string> requestSessionAction(const std::string& kind, const std::string& busAddress = {});

// Locks this login session's screen (logind's Session.Lock, which the screen locker carries out).
std::expected<void, std::string> lockSession(const std::string& busAddress = {});
// Whether logind holds this login session's screen as locked (its LockedHint); none when nobody answers.
std::optional<bool> sessionLockedHint(const std::string& busAddress = {});

// This process's own login session as logind sees it: its class ("user", "greeter", "lock-screen", ...)
// and whether it holds its seat now. None when nobody answers or the process belongs to no session.
struct OwnSession {
    std::string kind;
    bool active = false;
};
std::optional<OwnSession> ownSession(const std::string& busAddress = {});

}  // namespace kn::power
