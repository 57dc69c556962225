#pragma once
// The drawing switch with its remote permission, the fade switch's setting and the screen-watch
// notice: small reactions of a session to switches the session window and toolbar turn.

namespace kn {

class ViewerController;

// Turns drawing on or off (`shown.annotating`) and runs the reaction to the change.
void setAnnotating(ViewerController& viewer, bool on);
// After `shown.annotating` changed from `old`: refused (back off, one log line) while the host forbids
// "annotate"; the first switch on counts the feature.
void annotatingChanged(ViewerController& viewer, bool old);
// Turns the fading of new strokes on or off and keeps it as the setting "drawingsFade".
void setAnnotationsFade(ViewerController& viewer, bool on);
void annotationsFadeChanged(ViewerController& viewer);
// 6 s after "Asking the customer to watch your screen…" was shown: cleared while it still shows.
void clearScreenWatchNotice(ViewerController& viewer);

}  // namespace kn
