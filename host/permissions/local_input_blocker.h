#pragma once
// Keeps the person at this computer from interfering while the technician works, or while the screen
// is locked with a message: their keyboards and pointers are held, the technician's input passes.
// Escape pressed three times within two seconds calls onEscape; onKey sees every local key first.

#include <functional>
#include <memory>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/input/local_grab.h"

namespace kn {

class LocalInputBlocker {
public:
    explicit LocalInputBlocker(std::unique_ptr<input::LocalInputGrab> grab);
    ~LocalInputBlocker();

    std::function<void()> onEscape;                          // run on the main queue after three Escapes
    std::function<bool(const input::GrabbedKey&)> onKey;     // true: handled, not counted as an Escape

    // Whether local input is blocked now: false when the devices could not be held (logged), so that an
    // owner never claims a block that is not there. A second start while active answers true.
    bool start();
    void stop();
    bool isActive() const { return active_; }

    // A key press of the held keyboards (the grab calls it on the main queue).
    void handleKey(const input::GrabbedKey& key);

private:
    std::unique_ptr<input::LocalInputGrab> grab_;
    bool active_ = false;
    std::vector<dispatch::TimePoint> escapes_;
};

}  // namespace kn
