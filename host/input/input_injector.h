#pragma once
// Turns the technician's input messages into this computer's own keyboard and mouse events. One per
// process; it serves every technician session at once and tells their input apart by "src". All work
// runs on its serial queue "kestrelon.input"; the public operations only queue work and return.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "host/input/key_tables.h"
#include "host/input/keyboard_layout.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"
#include "platform/display/display.h"
#include "platform/input/input.h"

namespace kn {

// The position of the last posted mouse event; none until one was posted. Any thread.
std::optional<input::Point> lastInjectedPoint();
// System uptime in seconds of the last posted remote input (0 before any). Any thread.
double lastRemoteInput();

class InputInjector {
public:
    // Display facts the pointer placement reads; tests give their own.
    struct Displays {
        std::function<std::vector<display::DisplayID>()> activeDisplayIDs = display::activeDisplayIDs;
        std::function<display::Rect(display::DisplayID)> displayBounds = display::displayBounds;
        std::function<display::Point(display::DisplayID, double, double)> displayPoint = display::displayPoint;
    };
    struct Options {
        display::DisplayID mainDisplay = 0;
        // Seconds between two presses that still make a double click.
        double doubleClickInterval = 0.4;
        // Whether the displays sleep now (none: cannot tell), and the wake-up.
        std::function<std::optional<bool>()> displayAsleep;
        std::function<void()> declareUserActivity;
        // Whether this login session is the one on the display's seat (true when it cannot tell). Kept
        // for 2 s; events go the one XTest way either way.
        std::function<bool()> sessionOnConsole;
    };
    // Characters waiting to be typed as paced key presses, at most.
    static constexpr std::size_t kMaxQueuedCharacters = 20000;
    // A text is typed from its first this many characters.
    static constexpr std::size_t kMaxTextCharacters = 10000;

    InputInjector(std::shared_ptr<input::Device> device, Displays displays, Options options);
    ~InputInjector();
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    void enqueue(Json message);
    void releaseAll();
    void sessionEnded(std::string source);
    void setDisplay(display::DisplayID id);
    void setEnabled(bool enabled);
    void pressKey(std::uint16_t code, std::uint64_t flags);

    dispatch::Queue& queue() { return *queue_; }

    // The injector of this computer's X display (with its keymap, double-click time, display sleep and
    // wake); none when there is no X display to post to.
    static std::unique_ptr<InputInjector> forThisDisplay();

    // The fields and inner operations, used only on the queue.
    struct State;

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<dispatch::Queue> queue_;
};

}  // namespace kn
