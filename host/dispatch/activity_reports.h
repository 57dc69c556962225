#pragma once
// Reports of the screen's activity twice a second to the sessions whose viewer asked for them: how many
// captured frames changed and how much of the picture changed, and whether the login window or a locked
// screen is what is shown. The timer runs only while some session wants reports. Main queue only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/controller/capture_device.h"
#include "host/controller/controlled_session.h"

namespace kn {

class ActivityReports {
public:
    struct Parts {
        std::function<std::vector<std::shared_ptr<ControlledSession>>()> sessions;
        std::function<bool(const ControlledSession&)> wantsActivity;
        // What the capture saw since the last take; empty: no capture.
        std::function<CaptureDevice::Activity()> takeActivity;
        // The login window or a locked screen is shown.
        std::function<bool()> loginShown;
    };

    explicit ActivityReports(Parts parts) : parts_(std::move(parts)) {}
    ~ActivityReports() { *alive_ = false; }
    ActivityReports(const ActivityReports&) = delete;
    ActivityReports& operator=(const ActivityReports&) = delete;

    // Starts the timer when some session wants reports (the counts start afresh), stops it when none does.
    void update();
    // One report to each session that wants it.
    void tick();
    bool running() const { return running_; }

    static constexpr auto kInterval = std::chrono::milliseconds(500);

private:
    bool anyWants() const;
    void schedule();

    Parts parts_;
    bool running_ = false;
    std::uint64_t generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kn
