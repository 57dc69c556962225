#pragma once
// Typing the technician's password into the prompt that this computer shows (the locked screen or a
// password dialog), and judging from the prompt whether it took it. The password is typed only when,
// right before its first key, the keyboard focus is in the prompt that was checked; it is never logged.
// Main queue, except the focus check (on the injector's queue) and the dialog's field search.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/dispatch/control_dispatcher.h"

namespace kn {

class AuthAnswers {
public:
    enum class Outcome { ready, noField, notFocused, gone, rejected };
    static const char* name(Outcome outcome);  // "ready", "field", "focus", "gone", "rejected"

    static constexpr int kLockTries = 10, kDialogTries = 4;

    struct Parts {
        // The prompt watch: the kind showing now ("lock", "dialog"), the dialog's process, and a fresh look.
        std::function<std::optional<std::string>()> current;
        std::function<std::optional<int>()> dialogPID;
        std::function<std::optional<std::string>()> poll;
        // Brings the dialog's password field to the keyboard, within 2.5 s; runs on `background`.
        std::function<Outcome(int pid)> focusPasswordField;
        // Whether the keyboard focus is in the prompt now: a window of the dialog's process, or, for the
        // locked screen, a keyboard grab. Runs on the injector's queue.
        std::function<bool(const std::string& kind, std::optional<int> pid)> promptHasFocus;
        // The session may still type: control allowed, not view only, the picture shown.
        std::function<bool(const ControlledSession&)> mayType;
        // The input route (stamped, to the injector) and the injector's queue.
        std::function<void(Json message, const ControlledSession&)> inject;
        dispatch::Queue* injectorQueue = nullptr;
        std::shared_ptr<dispatch::Queue> background;
    };

    explicit AuthAnswers(Parts parts);
    ~AuthAnswers();

    // "auth-answer": types the password into the prompt showing now and reports the outcome.
    void answer(const std::shared_ptr<ControlledSession>& session, std::string password);
    bool answering() const { return answering_; }

    void install(ControlDispatcher& dispatcher);

private:
    void type(const std::shared_ptr<ControlledSession>& session, std::string password, const std::string& kind,
              std::optional<int> pid, int tries);
    void check(const std::weak_ptr<ControlledSession>& session, const std::string& kind, std::optional<int> pid, int tries);
    void finish(const std::weak_ptr<ControlledSession>& session, const std::string& kind, Outcome outcome);
    void report(ControlledSession& session, const std::string& kind, Outcome outcome);

    Parts parts_;
    bool answering_ = false;
    std::shared_ptr<AuthAnswers*> self_;  // queued work finds this object through it, or nothing once gone
};

}  // namespace kn
