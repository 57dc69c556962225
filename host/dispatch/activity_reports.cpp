#include "host/dispatch/activity_reports.h"

#include <cmath>

#include "platform/dispatch/dispatch.h"

namespace kn {

bool ActivityReports::anyWants() const {
    if (!parts_.sessions || !parts_.wantsActivity) return false;
    for (const auto& s : parts_.sessions())
        if (parts_.wantsActivity(*s)) return true;
    return false;
}

void ActivityReports::update() {
    const bool wanted = anyWants();
    if (wanted == running_) return;
    running_ = wanted;
    ++generation_;  // a stopped timer's queued tick does nothing
    if (!wanted) return;
    if (parts_.takeActivity) parts_.takeActivity();
    schedule();
}

void ActivityReports::schedule() {
    dispatch::mainQueue().asyncAfter(kInterval, [this, alive = std::weak_ptr<bool>(alive_), generation = generation_] {
        if (alive.expired() || generation != generation_) return;
        tick();
        schedule();
    });
}

void ActivityReports::tick() {
    const auto taken = parts_.takeActivity ? parts_.takeActivity() : CaptureDevice::Activity{};
    const bool login = parts_.loginShown && parts_.loginShown();
    Json report{{"t", "activity"}, {"frames", taken.frames}, {"area", std::round(taken.area * 1000) / 1000}};
    if (login) report["login"] = true;
    if (!parts_.sessions || !parts_.wantsActivity) return;
    for (const auto& s : parts_.sessions())
        if (parts_.wantsActivity(*s)) s->sendControl(report);
}

}  // namespace kn
