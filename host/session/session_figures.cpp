#include "host/session/session_figures.h"

#include <memory>

#include "connect/rtc/ice_summary.h"

namespace kn {

void DirectDiagnosis::noteICE(const webrtc::StatsReport& report) {
    auto ice = iceSummary(report);
    std::lock_guard guard(lock);
    diag.ice = std::move(ice);
}

void DirectDiagnosis::noteChosen(const std::string& kind) {
    std::lock_guard guard(lock);
    diag.chosen = kind;
}

void DirectDiagnosis::start(const std::vector<IceServerConfig>& servers, const std::string& side) {
    {
        std::lock_guard guard(lock);
        if (started) return;
        started = true;
    }
    if (!probes) return;
    // The probes may answer after the session ended: then nothing is written.
    std::weak_ptr<DirectDiagnosis> weak = weak_from_this();
    probes(servers, side, [weak](ByeDiag found) {
        auto self = weak.lock();
        if (!self) return;
        auto& diag = self->diag;
        std::lock_guard guard(self->lock);
        found.v = diag.v;
        found.ice = diag.ice;
        found.own = diag.own;
        if (diag.chosen) found.chosen = diag.chosen;
        diag = std::move(found);
    });
}

std::optional<ByeDiag> DirectDiagnosis::record() const {
    std::lock_guard guard(lock);
    return started ? std::optional(diag) : std::nullopt;
}

bool DirectDiagnosis::isStarted() const {
    std::lock_guard guard(lock);
    return started;
}

}  // namespace kn
