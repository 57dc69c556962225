#pragma once
// Watches the computer's network path: links coming and going, addresses and routes changing.
//
// A thread of its own listens on route netlink; after a burst of changes settles (100 ms) it reads
// the links, addresses and routes afresh and hands the path to the handler on the monitor's serial
// queue, when it differs from the last one handed over. Where route netlink cannot be opened (a
// sandbox without it) start() says so and the monitor does nothing else.

#include <functional>
#include <memory>
#include <string>

#include "platform/netwatch/network_path.h"

namespace kn::netwatch {

class PathMonitor {
public:
    using Handler = std::function<void(const Path&)>;

    // Handlers run on a serial queue of the given label ("kestrelon.<area>").
    explicit PathMonitor(std::string queueLabel);
    ~PathMonitor();  // stops
    PathMonitor(const PathMonitor&) = delete;
    PathMonitor& operator=(const PathMonitor&) = delete;

    // Starts watching. The handler gets the current path soon after, then each changed path. Returns
    // false, and calls nothing, when the kernel offers no route netlink; false also when already started.
    bool start(Handler handler);

    // Stops the thread and waits for it. No handler call starts after this returns; from any thread
    // but the queue's, a call that is running is waited for. Stopping a stopped monitor does nothing.
    void stop();

private:
    struct State;
    std::string label_;
    std::unique_ptr<State> state_;
};

}  // namespace kn::netwatch
