#pragma once
// Watches for a password that this computer asks for while a technician looks at the screen: the
// locked screen, or a password dialog of an authentication agent. Each second one look runs on the
// watch's own queue; a change of kind is reported on the main queue, once. Stopping forgets what was
// seen, so that the next start reports a prompt that is still up.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class AuthPromptWatch {
public:
    // One look: "lock", "dialog" or none, and the dialog owner's process.
    struct Look {
        std::optional<std::string> kind;
        std::optional<int> pid;
        bool operator==(const Look&) const = default;
    };
    // A window on screen, front to back, with the name of the program that owns it.
    struct Window {
        std::string owner;
        std::optional<int> pid;
        double width = 0, height = 0;
    };
    struct Sources {
        // Whether the screen is locked (none: nobody answers, which counts as not locked).
        std::function<std::optional<bool>()> screenLocked;
        // The windows on screen, front to back; empty: no window can be told apart here.
        std::function<std::vector<Window>()> windows;
        // Whether a program's name is an authentication agent's.
        std::function<bool(const std::string&)> isAgent;
    };

    explicit AuthPromptWatch(Sources sources);
    ~AuthPromptWatch();

    std::optional<std::string> current;
    std::optional<int> dialogPID;
    std::function<void(const std::optional<std::string>&)> changed;

    void setActive(bool active);
    bool active() const { return timer_.isRunning(); }
    // One look at the system; any thread.
    Look poll() const;
    // A dialog among the windows: the first agent window wider than 120 and taller than 80.
    static Look dialogAmong(const std::vector<Window>& windows, const std::function<bool(const std::string&)>& isAgent);
    // {"t": "auth-prompt", "on": ..., "kind": ...}
    static Json message(const std::optional<std::string>& kind);

    // The look of this computer: logind's LockedHint, and the windows of the X display (nullopt:
    // $DISPLAY) by their class, where polkit agents' dialogs are told apart.
    static Sources thisComputer(const std::optional<std::string>& display = std::nullopt);
    // A polkit agent's window class ("polkit-gnome-authentication-agent-1", "lxpolkit", ...).
    static bool isAgentClass(const std::string& windowClass);

    // Brings the dialog of that process to the keyboard within the limit: its front window is activated
    // until the keyboard focus is in it. The agents' dialogs put their own focus in the password field,
    // and no "Use Password…" button exists to press. Blocking (real time), any thread but the main one.
    enum class FieldOutcome { ready, noField, notFocused };
    static FieldOutcome preparePasswordField(int pid, std::chrono::milliseconds limit,
                                             const std::optional<std::string>& display = std::nullopt);

private:
    void report(const Look& look);

    Sources sources_;
    std::shared_ptr<dispatch::Queue> queue_;
    dispatch::RepeatingTimer timer_;
    std::shared_ptr<AuthPromptWatch*> self_;
};

}  // namespace kn
