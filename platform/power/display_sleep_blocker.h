#pragma once
// Keeping this computer awake while a session runs, and waking its display for the technician.
// A display blocker holds the desktop's screen saver back (org.freedesktop.ScreenSaver.Inhibit, else
// the X server's XScreenSaverSuspend); a system blocker holds idle sleep back with a logind "idle"
// block inhibitor. Main thread, except declareUserActivity, which any thread may call.

#include <cstdint>
#include <optional>
#include <string>

namespace kn::power {

class DisplaySleepBlocker {
public:
    enum class Type {
        display,  // the screen neither blanks nor locks
        system,   // the computer does not fall asleep when idle
    };
    struct Sources {
        std::string sessionBus;  // address of the bus with the screen saver service; empty: the session bus
        std::string systemBus;   // address of the bus with logind; empty: the system bus
        std::optional<std::string> display;  // the X display for the fall-back; none: $DISPLAY
    };

    explicit DisplaySleepBlocker(Type type, Sources sources = {});
    ~DisplaySleepBlocker();  // gives back what it holds
    DisplaySleepBlocker(const DisplaySleepBlocker&) = delete;
    DisplaySleepBlocker& operator=(const DisplaySleepBlocker&) = delete;

    // On: takes the hold once, named by the reason (a failure leaves it off; the next call tries again).
    // Off: gives it back.
    void setActive(bool on, const std::string& reason);
    bool isActive() const { return active_; }

    // Wakes the display and resets the screen saver's idle time as a key press would (the X server's
    // screen saver reset, and DPMS on where the server has it). A refusal (no X server answers) is
    // logged once until a declaration succeeds again. Returns whether the declaration was made.
    static bool declareUserActivity(const std::optional<std::string>& display = std::nullopt);

private:
    void release();

    Type type_;
    Sources sources_;
    bool active_ = false;
    std::uint32_t cookie_ = 0;  // of the screen saver service
    void* suspended_ = nullptr; // the X display that holds the suspension, when that is the way
    int inhibitor_ = -1;        // logind's descriptor
};

}  // namespace kn::power
