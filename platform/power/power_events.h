#pragma once
// Sleep and wake of the computer and of its displays.
//
// The computer's sleep comes from logind (PrepareForSleep on the system bus), the displays' from the
// X server's DPMS state, polled every few seconds. A source that is missing (no system bus, no
// logind, no X server, an X server without DPMS) simply sends nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"

namespace kn {

class PowerEvents {
public:
    // Where the events come from; the defaults are this computer's.
    struct Sources {
        std::optional<std::string> busAddress;  // a D-Bus address; nullopt: the system bus; "": none
        std::optional<std::string> display;     // an X display name; nullopt: $DISPLAY; "": none
        // When set, asked in place of the X server whether the displays sleep (nullopt: cannot tell).
        std::function<std::optional<bool>()> displaysAsleep;
        dispatch::Duration pollInterval = std::chrono::seconds(3);
    };

    // Called on the main queue. Set them before start().
    std::function<void()> onWillSleep;
    std::function<void()> onDidWake;
    std::function<void()> onDisplaysDidSleep;
    std::function<void()> onDisplaysDidWake;
    // The computer is about to shut down, restart or log the user out.
    std::function<void()> onWillPowerOff;
    // Asked before the computer sleeps, with a completion to call once the work before sleep is done.
    // Until then a logind "delay" inhibitor holds the sleep back (for at most logind's
    // InhibitDelayMaxSec, 5 s by default); the completion may be called once, from any thread, and
    // a later call does nothing. Empty: no inhibitor is taken.
    std::function<void(std::function<void()> completion)> beforeSleep;

    PowerEvents();
    explicit PowerEvents(Sources sources);
    ~PowerEvents();  // stops
    PowerEvents(const PowerEvents&) = delete;
    PowerEvents& operator=(const PowerEvents&) = delete;

    // Starts listening on the main thread. True when at least one source is present; false when none
    // is (then nothing is ever called) or when already started. The displays' first state is the
    // starting point, not an event.
    bool start();
    // No callback runs after this returns. Main thread.
    void stop();
    // Whether the displays sleep now, asked on the poll queue (an X round trip); nullopt when that cannot
    // be told: not started, no X server or no DPMS, or the server did not answer.
    std::optional<bool> displaysAsleep();

private:
    struct State;
    Sources sources_;
    std::unique_ptr<State> state_;
};

}  // namespace kn
