// Data limits on a capped connection and the voice bitrate ceiling that follows from them. The host's
// limits are outside input: only positive finite numbers count, capped like our own settings.

#include "viewer/viewer_controller.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "host/controller/data_limits.h"

namespace kn {

namespace {

constexpr double kMaxLimit = 1e10;
constexpr double kObservationCap = 400'000;

}  // namespace

double ViewerController::limitValue(const Json& value) {
    if (!value.is_number()) return 0;
    const double v = value.get<double>();
    return std::isfinite(v) && v > 0 ? std::min(v, kMaxLimit) : 0;
}

double ViewerController::combineLimits(double a, double b) { return a > 0 && b > 0 ? std::min(a, b) : std::max(a, b); }

void ViewerController::takePeerLimits(const Json& message) {
    if (!message.is_object()) return;
    limits.peerDownLimit = message.contains("down") ? limitValue(message["down"]) : 0;
    limits.peerUpLimit = message.contains("up") ? limitValue(message["up"]) : 0;
    applyDataLimits();
}

double ViewerController::effectiveUpLimit() const {
    return combineLimits(session.defaults ? uploadLimit(*session.defaults) : 0, limits.peerDownLimit);
}

double ViewerController::observationCap() const {
    const double own = session.defaults ? downloadLimit(*session.defaults) : 0;
    return own > 0 && own <= kObservationCap ? own : kObservationCap;
}

void ViewerController::applyDataLimits() {
    const double up = effectiveUpLimit();
    limits.uploadCap = up > 0 ? 0.9 * up : 0;
    const double ownDown =
        connect.observing ? observationCap() : (session.defaults ? downloadLimit(*session.defaults) : 0);
    limits.incomingLimit = combineLimits(ownDown, limits.peerUpLimit);
    changed("incomingLimit");
    applyVoiceLimit();
}

Json ViewerController::limitsMessage() const {
    Json m = session.defaults ? kn::limitsMessage(*session.defaults, own.ownWanted) : Json{{"t", "limits"}};
    if (own.ownWanted) m["ownRollout"] = 1;
    if (connect.observing) m["down"] = observationCap();
    return m;
}

std::pair<int, std::string> ViewerController::voiceCeiling() const {
    static constexpr std::array kAllowed{8, 16, 24, 32, 64, 128, 160, 192, 256};
    int base = 192;
    if (session.defaults) {
        auto q = session.defaults->integer("voiceQuality");
        if (std::ranges::find(kAllowed, q) != kAllowed.end()) base = static_cast<int>(q);
    }
    std::pair<int, std::string> result{base, "direct"};
    const auto group = call.group.lock();
    const std::optional<int> groupCeiling = group ? group->voiceCeiling() : std::nullopt;
    if (groupCeiling && *groupCeiling < base) result = {*groupCeiling, "group call"};
    const double up = effectiveUpLimit();
    if (up > 0)
        result = {std::min(result.first, up <= 250'000 ? 16 : 32), "data limit"};
    else if (!connect.route)
        result = {std::min(result.first, 32), "route not known yet"};
    else if (connect.route == "relay")
        result = {std::min(result.first, 32), "through a relay"};
    return result;
}

}  // namespace kn
