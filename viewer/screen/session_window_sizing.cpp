#include "viewer/screen/session_window_sizing.h"

#include <algorithm>
#include <cmath>

namespace kn {

ViewSize pictureRoom(const ViewRect& visible, double chrome) {
    return {visible.width, visible.height - chrome};
}

double remoteDisplayPoints(const Json& displays, const std::string& current, double pixelWidth) {
    std::optional<ViewRect> joined;
    if (displays.is_array()) {
        for (const Json& d : displays) {
            if (!d.is_object()) continue;
            const auto id = d.find("id");
            const std::string idText = id == d.end() ? "" : id->is_string() ? id->get<std::string>() : id->dump();
            if (current != "0" && idText != current) continue;
            const auto number = [&d](const char* key) {
                const auto v = d.find(key);
                if (v == d.end() || !v->is_number()) return 0.0;
                const double n = v->get<double>();
                return std::isfinite(n) ? n : 0.0;
            };
            const ViewRect r{number("x"), number("y"), number("w"), number("h")};
            if (!(r.width > 0) || !(r.height > 0)) continue;  // an empty rectangle adds nothing to a union
            if (!joined) {
                joined = r;
            } else {
                const double x0 = std::min(joined->x, r.x), y0 = std::min(joined->y, r.y);
                const double x1 = std::max(joined->maxX(), r.maxX()), y1 = std::max(joined->maxY(), r.maxY());
                joined = ViewRect{x0, y0, x1 - x0, y1 - y0};
            }
        }
    }
    if (!joined || joined->width < 1) return pixelWidth > 3000 ? pixelWidth / 2 : pixelWidth;
    return joined->width;
}

std::optional<ViewRect> SessionWindowSizing::fitToRemote(const FitRequest& r, double now) {
    const ViewSize room = pictureRoom(r.visible, r.chrome);
    if (userSized_ || !(room.width > 0) || !(room.height > 0) || !(r.width > 0) || !(r.height > 0) ||
        !std::isfinite(r.width) || !std::isfinite(r.height) || r.fullScreen || r.tabCount > 1)
        return std::nullopt;
    const double aspect = r.width / r.height;
    if (fittedAspect_ && std::fabs(aspect / *fittedAspect_ - 1) < 0.02 && fittedDisplay_ == r.currentDisplay)
        return std::nullopt;
    fittedAspect_ = aspect;
    fittedDisplay_ = r.currentDisplay;
    const double points = remoteDisplayPoints(r.displays, r.currentDisplay, r.width);
    const double scale = std::min({room.width / r.width, room.height / r.height, points / r.width});
    const double w = std::round(r.width * scale);
    const double h = std::round(r.height * scale) + r.chrome;
    const double x = r.visible.x + r.visible.width / 2 - w / 2;
    const double y = std::max(r.visible.maxY() - h, r.visible.y);
    asked_ = ViewSize{w, h};
    askedAt_ = now;
    return ViewRect{x, y, w, h};
}

void SessionWindowSizing::windowResized(ViewSize size, double now) {
    if (asked_ && (size == *asked_ || now - askedAt_ <= kAnswerWindow)) {
        if (size == *asked_) asked_.reset();
        return;
    }
    userSized_ = true;
}

CloseOutcome closeOutcome(bool sessionEnded, bool monitorOfAnother, bool hasOpenTools) {
    if (!sessionEnded && !monitorOfAnother && hasOpenTools) return CloseOutcome::hideForTools;
    return CloseOutcome::endSession;
}

}  // namespace kn
