#include "viewer/viewer_switches.h"

#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {
const std::string kScreenWatchNotice = "Asking the customer to watch your screen…";
}

void setAnnotating(ViewerController& viewer, bool on) {
    const bool old = viewer.shown.annotating;
    if (old == on) return;
    viewer.shown.annotating = on;
    if (viewer.onChange) viewer.onChange("annotating");
    annotatingChanged(viewer, old);
}

void annotatingChanged(ViewerController& viewer, bool old) {
    auto& permissions = viewer.session.remotePermissions;
    const auto annotate = permissions.find("annotate");
    if (viewer.shown.annotating && annotate != permissions.end() && !annotate->second) {
        log::write("viewer", "drawing not allowed there");
        setAnnotating(viewer, false);
        return;
    }
    if (!old && viewer.shown.annotating && viewer.services.features) viewer.services.features->count("drawOnScreen");
}

void setAnnotationsFade(ViewerController& viewer, bool on) {
    if (viewer.session.settings.annotationsFade == on) return;
    viewer.session.settings.annotationsFade = on;
    if (viewer.onChange) viewer.onChange("annotationsFade");
    annotationsFadeChanged(viewer);
}

void annotationsFadeChanged(ViewerController& viewer) {
    if (viewer.session.defaults) (void)viewer.session.defaults->set("drawingsFade", Json(viewer.session.settings.annotationsFade));
}

void clearScreenWatchNotice(ViewerController& viewer) {
    if (viewer.session.notice == kScreenWatchNotice) viewer.setNotice(std::nullopt);
}

}  // namespace kn
