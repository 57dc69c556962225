#pragma once
// The computer's local accounts: who they are, whether they are signed in, what they run, and the
// check of an account's password through PAM (service "kestrelon"; without its own file PAM uses
// the system's "other" service). Callers hold a reference to the interface so tests can put a fake
// in place of the system.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kn::pam {

struct Account {
    std::string name;      // the login name
    uid_t uid = 0;
    std::string fullName;  // the full-name field up to its first comma; may be empty
};

class Accounts {
public:
    virtual ~Accounts() = default;
    // Every account of the password database, in its order.
    virtual std::vector<Account> list() const = 0;
    virtual std::optional<Account> byUid(uid_t uid) const = 0;
    // The account with exactly this login name.
    virtual std::optional<Account> byName(const std::string& name) const = 0;
    // True only when PAM accepts the password for the account and the account may be used now. An
    // empty password is never accepted. Blocks while PAM works (pam_unix slows down after a failure).
    virtual bool verifyPassword(const std::string& name, const std::string& password) const = 0;
    // Whether the account has a login session (logind's record of the user).
    virtual bool hasLoginSession(uid_t uid) const = 0;
    // Whether a process of the account runs a program of this name (its command name).
    virtual bool runsProgram(uid_t uid, std::string_view program) const = 0;
};

// This computer's accounts.
Accounts& systemAccounts();

}  // namespace kn::pam
