#pragma once
// The technician's lock of this computer's screen with a message: a curtain over every screen, the local
// keyboard and mouse held back, and a prompt that unlocks at the computer with the technician's unlock
// password or the user's own login. Main queue only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/controller/controlled_session.h"

namespace kn {

class ScreenLock {
public:
    // A key pressed at this computer while the lock holds the keyboard.
    struct LocalKey {
        std::uint32_t keysym = 0;
        std::string text;
    };
    class Curtain {
    public:
        virtual ~Curtain() = default;
        virtual void show(const std::string& technician, const std::string& message, bool withPrompt) = 0;
        virtual void hide() = 0;
    };
    class Blocker {
    public:
        virtual ~Blocker() = default;
        virtual void start() = 0;
        virtual void stop() = 0;
        std::function<void()> onEscape;
        std::function<bool(const LocalKey&)> onKey;  // whether the key was taken
    };
    class Prompt {
    public:
        virtual ~Prompt() = default;
        virtual void show() = 0;
        virtual bool handleKey(const LocalKey& key) = 0;
        // Whose password unlocked (none: the unlock password).
        std::function<void(std::optional<std::string> name)> onUnlocked;
    };
    struct Parts {
        std::shared_ptr<Curtain> curtain;
        std::shared_ptr<Blocker> blocker;
        std::function<std::shared_ptr<Prompt>(const std::string& unlockPassword, bool userMayUnlock,
                                              const std::string& technician)>
            makePrompt;
        std::function<std::vector<std::shared_ptr<ControlledSession>>()> sessions;
        std::function<void(const ControlledSession&, const std::string& text)> addToNote;
    };

    explicit ScreenLock(Parts parts);
    ~ScreenLock();

    void lockWithMessage(const std::string& message, const std::string& technician,
                         const std::optional<std::string>& unlockPassword, bool userMayUnlock);
    void endScreenLock();
    void unlockedAtThisMac(const std::optional<std::string>& name);
    // The controller's sessions changed: when none is left that could come back and the lock has no
    // prompt, nobody could ever end it, so it ends here.
    void sessionsEnded(bool resumable);

    bool locked() const { return locked_; }
    // Whether the lock can cover the screens and hold back the keyboard here at all.
    bool hasCurtain() const { return parts_.curtain && parts_.blocker; }
    const std::shared_ptr<Prompt>& prompt() const { return prompt_; }

private:
    Parts parts_;
    std::shared_ptr<Prompt> prompt_;
    bool locked_ = false;
    std::shared_ptr<ScreenLock*> self_;
};

}  // namespace kn
