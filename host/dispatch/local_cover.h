#pragma once
// One curtain over the screens and one hold on this computer's own keyboard and mouse, shared by the
// technician's privacy mode and the technician's lock with a message. The lock wins while it holds: its
// message and prompt show and its keys go to the prompt; privacy mode shows again once the lock ends.
// Three Escapes open the lock's prompt while it holds, and otherwise take back control from privacy
// mode. Main queue only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/controller/host_controller.h"
#include "host/dispatch/screen_lock.h"
#include "host/permissions/local_input_blocker.h"
#include "host/permissions/lock_prompt.h"
#include "host/permissions/privacy_curtain.h"

namespace kn {

class LocalCover : public std::enable_shared_from_this<LocalCover> {
public:
    struct Parts {
        std::shared_ptr<PrivacyCurtain> curtain;     // none: nothing covers the screens here
        std::shared_ptr<LocalInputBlocker> blocker;  // none: local input cannot be held here
        // The lock's prompt (none: nobody may unlock at this computer).
        std::function<std::shared_ptr<LockPrompt>(const std::string& code, bool userMayUnlock,
                                                  const std::string& technician)>
            makePrompt;
        // Three Escapes while only privacy mode holds.
        std::function<void()> takeBackControl;
    };
    static std::shared_ptr<LocalCover> make(Parts parts);

    // Privacy mode, as the host controller switches it.
    void showPrivacy(const std::string& technician);
    void hidePrivacy();
    bool startPrivacyBlock();
    void stopPrivacyBlock();

    // The lock's curtain, blocker and prompt maker over the same parts.
    void fillLockParts(ScreenLock::Parts& parts);

    bool covered() const { return privacyName_.has_value() || lock_.has_value(); }
    bool blocking() const { return privacyBlock_ || lockBlock_; }

private:
    explicit LocalCover(Parts parts) : parts_(std::move(parts)) {}
    struct Lock {
        std::string technician, message;
        std::shared_ptr<LockPrompt> prompt;
    };
    class LockCurtain;
    class LockBlocker;
    class LockPromptAdapter;
    void applyCurtain();
    bool applyBlock();
    void escape();
    bool key(const input::GrabbedKey& key);

    Parts parts_;
    std::optional<std::string> privacyName_;
    std::optional<Lock> lock_;
    bool privacyBlock_ = false, lockBlock_ = false;
    std::shared_ptr<LockPrompt> lastPrompt_;
    std::weak_ptr<LockBlocker> lockBlocker_;
};

// The controller's privacy slots over the cover (held weakly: a cover that is gone does nothing).
void usePrivacyCover(HostController::Services& services, const std::shared_ptr<LocalCover>& cover);

}  // namespace kn
