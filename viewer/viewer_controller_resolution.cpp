// Quality, colour and the picture's resolution factor: the choices the toolbar offers, the factor the
// settings give for the route the session takes, what the host and the picture path can show, the
// "retina" message that tells the host, and what follows from the remote computer's facts.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

bool allowedFactor(double v) { return v == 2.0 || v == 1.5 || v == 1.0 || v == 0.5; }

std::optional<double> factorSetting(const UserDefaults* defaults, const char* key) {
    if (!defaults) return std::nullopt;
    auto value = defaults->object(key);
    if (!value || !value->is_number()) return std::nullopt;
    const double v = value->get<double>();
    return allowedFactor(v) ? std::optional(v) : std::nullopt;
}

template <class... Values>
std::string printed(const char* format, Values... values) {
    std::array<char, 256> buffer{};
    std::snprintf(buffer.data(), buffer.size(), format, values...);
    return buffer.data();
}

}  // namespace

void ViewerController::setQuality(const std::string& quality) {
    view.quality = quality;
    changed("quality");
    sendModeMessage("quality");
}

void ViewerController::setColorMode(const std::string& mode) {
    picture.colorMode = mode;
    changed("colorMode");
    sendModeMessage("color");
}

void ViewerController::setHideWallpaper(bool on) {
    view.hideWallpaper = on;
    changed("hideWallpaper");
    sendHideWallpaper();
}

void ViewerController::sendModeMessage(const std::string& type) {
    sendStraight({{"t", type}, {"mode", type == "quality" ? view.quality : picture.colorMode}});
}

void ViewerController::sendHideWallpaper() { sendStraight({{"t", "hide-wallpaper"}, {"on", view.hideWallpaper}}); }

std::vector<std::pair<std::string, double>> ViewerController::scaleChoices() const {
    const auto& info = session.remoteInfo;
    const bool windows = info && info->isWindows();
    std::vector<std::pair<std::string, double>> out{{"Retina", 2.0}};
    if (!picture.screenCodec || (info && info->hasAppVersion(windows ? "0.20.55" : "0.20.230"))) out.emplace_back("1.5×", 1.5);
    out.emplace_back("Standard", 1.0);
    if (picture.screenCodec || (info && info->hasAppVersion(windows ? "0.20.14" : "0.20.210"))) out.emplace_back("Low", 0.5);
    return out;
}

double ViewerController::routeResolution() const {
    const auto* d = session.defaults;
    const double direct = factorSetting(d, "transmitResolution").value_or(2.0);
    if (!view.relayNow) return direct;
    const double relayed = *view.relayNow == "team"
                               ? factorSetting(d, "transmitResolutionTeamRelay").value_or(direct)
                               : factorSetting(d, "transmitResolutionRelay").value_or(direct);
    return view.relayBytes > kRelayBytesForRelayFactor ? relayed : std::max(direct, relayed);
}

bool ViewerController::pictureReducedByRelay() const {
    if (view.resolutionPicked || !view.relayNow) return false;
    return factorSetting(session.defaults, "transmitResolution").value_or(2.0) > routeResolution();
}

std::string ViewerController::pictureKindName() const {
    if (picture.codecPieces && connect.picture == "zovuzIrev" && remoteOffers("pieceCodec")) return "text";
    return connect.picture;
}

void ViewerController::setRemoteInfo(std::optional<RemoteInfo> info) {
    auto old = std::exchange(session.remoteInfo, std::move(info));
    changed("remoteInfo");
    remoteInfoChanged(old);
}

void ViewerController::remoteInfoChanged(const std::optional<RemoteInfo>& old) {
    if (old) return;
    const double before = view.resolution;
    const double target = resolutionForPicturePath(view.resolutionPicked.value_or(routeResolution()));
    if (target != view.resolution) setPictureScale(target);
    if (view.resolution == before && view.resolutionWaits) sendPictureScale();
}

void ViewerController::sendPictureScale() {
    const double r = view.resolution;
    const auto& info = session.remoteInfo;
    if (!info && ((r < 1 && !picture.screenCodec) || (r == 1.5 && picture.screenCodec))) {
        view.resolutionWaits = true;
        return;
    }
    view.resolutionWaits = false;
    const bool recent = info && info->hasAppVersion(info->isWindows() ? "0.20.14" : "0.20.210");
    const double scale = r >= 1 || picture.screenCodec || recent ? r : 1.0;
    sendToRemote({{"t", "retina"}, {"on", scale > 1}, {"scale", scale}});
}

void ViewerController::setPictureScale(double factor) {
    const double old = std::exchange(view.resolution, factor);
    if (old == factor && !std::isnan(old)) return;
    changed("resolution");
    sendPictureScale();
}

double ViewerController::resolutionForPicturePath(double factor) const {
    const auto& info = session.remoteInfo;
    const bool windows = info && info->isWindows();
    if (picture.screenCodec) {
        if (factor != 1.5 || !info || info->hasAppVersion(windows ? "0.20.55" : "0.20.230")) return factor;
        return 1.0;
    }
    if (factor >= 1.0 || !info || info->hasAppVersion(windows ? "0.20.14" : "0.20.210")) return factor;
    return 1.0;
}

void ViewerController::routeChanged() {
    std::optional<std::string> relay;
    if (ownLinkTakesMessages()) {
        if (connect.ownOutcome == "relay" || connect.ownOutcome == "tunnel") relay = "kestrelon";
    } else {
        relay = view.webrtcRelay;
    }
    const double total = view.dataTotals.first + view.dataTotals.second;
    if (session.mode == Mode::screen) {
        if (relay && view.relayCountedTo) view.relayBytes += std::int64_t(std::max(0.0, total - *view.relayCountedTo));
    } else {
        relay.reset();
    }
    view.relayCountedTo = total;
    if (relay != view.relayNow) {
        view.relayNow = relay;
        changed("relayNow");
        const char* through = !relay ? "no relay" : *relay == "team" ? "the team's relay" : "the Kestrelon relay";
        if (operatorLogs()) log::write("viewer", printed("through %s (%.1f MB through a relay so far)", through, double(view.relayBytes) / 1e6));
    }
    const double before = view.resolution;
    const double target = resolutionForPicturePath(view.resolutionPicked.value_or(routeResolution()));
    if (target != view.resolution) setPictureScale(target);
    if (view.resolution != before && operatorLogs())
        log::write("viewer", printed("resolution %.2f for the way the session goes (%s, %.1f MB through a relay)", view.resolution,
                                     view.relayNow ? view.relayNow->c_str() : "direct", double(view.relayBytes) / 1e6));
}

std::string resolutionSettingsKey(const UserDefaults* defaults) {
    const double direct = factorSetting(defaults, "transmitResolution").value_or(2.0);
    // Every allowed factor has one decimal: written with it, 2.0 stays "2.0".
    return fmt::format("{:.1f} {:.1f} {:.1f}", direct, factorSetting(defaults, "transmitResolutionRelay").value_or(direct),
                       factorSetting(defaults, "transmitResolutionTeamRelay").value_or(direct));
}

void ViewerController::settingsChanged() {
    auto key = resolutionSettingsKey(session.defaults);
    if (key != view.resolutionSettings) {
        view.resolutionSettings = std::move(key);
        view.resolutionPicked.reset();
        const double target = resolutionForPicturePath(routeResolution());
        if (target != view.resolution) setPictureScale(target);
    }
    const std::string follow = session.defaults && session.defaults->boolean("followKeyboardFocus") ? "true" : "false";
    if (follow != view.lastSentSettings) {
        view.lastSentSettings = follow;
        sendPictureOptions();
    }
}

}  // namespace kn
