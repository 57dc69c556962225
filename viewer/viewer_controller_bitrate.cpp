// The outgoing bitrate the connection has room for, from its statistics report.

#include "viewer/viewer_controller.h"

namespace kn {

std::optional<double> ViewerController::outgoingBitrate(const webrtc::StatsReport& report) {
    std::optional<double> best;
    for (const auto& entry : report.entries) {
        if (entry.type != "candidate-pair") continue;
        auto nominated = entry.values.find("nominated");
        if (nominated == entry.values.end()) continue;
        const bool isNominated = nominated->is_boolean() ? nominated->get<bool>()
                                 : nominated->is_number() ? nominated->get<double>() != 0
                                                          : false;
        if (!isNominated) continue;
        auto available = entry.number("availableOutgoingBitrate");
        if (!available || !(*available > 0)) continue;
        best = std::max(best.value_or(0), *available / 1000);
    }
    return best;
}

void ViewerController::measureOutgoingBitrate(const std::shared_ptr<webrtc::PeerConnection>& pc,
                                              std::function<void(std::optional<double>)> completion) {
    if (!pc) return;
    pc->getStats([completion = std::move(completion)](webrtc::StatsReport report) mutable {
        auto figure = outgoingBitrate(report);
        dispatch::mainQueue().async([completion = std::move(completion), figure] {
            if (completion) completion(figure);
        });
    });
}

}  // namespace kn
