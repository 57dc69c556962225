#pragma once
// Unlocking at this computer a screen the technician locked with a message: the password field that
// three Escapes open, what was typed, the check (the technician's unlock password, or the password of
// the person's own account through PAM), the error line and the back-off after repeated failures.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/input/local_grab.h"
#include "platform/pam/accounts.h"

namespace kn {

class LockPrompt : public std::enable_shared_from_this<LockPrompt> {
public:
    enum class Outcome { code, account, wrong };
    struct Unlock {
        Outcome outcome = Outcome::wrong;
        std::string name;  // for `account`: the person's full name, else the login name
    };

    // None when there is no unlock password and the person may not use their own.
    static std::shared_ptr<LockPrompt> make(const std::string& code, bool userMayUnlock, std::string technician,
                                            pam::Accounts& accounts, uid_t uid);

    const std::string& code() const { return code_; }
    bool shown = false;
    std::string password;
    bool checking = false;
    std::optional<std::string> error;
    int failures = 0;
    std::optional<dispatch::TimePoint> blockedUntil;

    // With the person's name when their account password unlocked, with none for the unlock password.
    std::function<void(std::optional<std::string>)> onUnlocked;
    std::vector<std::function<void()>> observers;

    void show();
    void dismiss();
    // Every local key press while the screen is locked; false only while the field is hidden.
    bool handleKey(const input::GrabbedKey& key);
    std::string hint() const;

    // The check itself, off the main thread.
    static Unlock verifyUnlock(const std::string& password, const std::string& code, bool userMayUnlock,
                               pam::Accounts& accounts, uid_t uid);
    // Equal UTF-8 bytes, in a time that depends only on the longer length.
    static bool constantTimeEqual(std::string_view a, std::string_view b);

    LockPrompt(std::string code, bool userMayUnlock, std::string technician, pam::Accounts& accounts, uid_t uid);

private:
    void notify();
    void rearmIdle();
    void submit();
    void deliver(const Unlock& unlock);
    std::string personName() const;

    std::string code_;
    bool userMayUnlock_;
    std::string technician_;
    pam::Accounts& accounts_;
    uid_t uid_;
    dispatch::TimePoint shownAt_{};
    dispatch::WorkItem idle_;
    std::shared_ptr<dispatch::Queue> checks_;
};

// Locks this computer's screen at once; without logind a log line says so and nothing is locked.
void lockScreenNow();
// Whether the screen is locked now (logind's hint); false when nobody answers.
bool screenIsLocked();

}  // namespace kn
