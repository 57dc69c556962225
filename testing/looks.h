#pragma once
// Screenshot checks: a widget drawn as it stands now, compared with a reviewed picture kept beside its
// test. The pictures are drawn by the looks test main (offscreen, one pinned font, the Fusion style), so
// they do not depend on the machine's fonts or theme.

#include <QImage>
#include <initializer_list>
#include <string>

class QWidget;

namespace kn::testing {

// The widget painted at one device pixel per pixel. Each masked widget (a descendant, e.g. a busy
// indicator that moves with time) is painted over in one flat colour, in every picture alike.
QImage snapshot(QWidget& widget, std::initializer_list<const QWidget*> masked = {});

// How far a picture may stray from its reference: pixels off by more than `step` in a channel count, and
// at most `share` of all pixels may. Widgets draw the same pixels every time (the defaults: a few pixels
// of anti-aliasing); a scaled remote picture is looser, as its scaler may take another path per frame.
struct LooksTolerance {
    int step = 24;
    double share = 0.0002;
};

// Compares `actual` with the reference `<dir>/<name>.png`. Empty when they look alike within the
// tolerance; otherwise one sentence saying what differs, and the actual picture and a map of the differing
// pixels are written as <name>.actual.png and <name>.diff.png in the current directory for review.
// With KN_WRITE_LOOKS=1 in the environment the reference is written anew instead (and reported empty).
std::string compareWithReference(const QImage& actual, const std::string& dir, const std::string& name,
                                 LooksTolerance tolerance = {});

}  // namespace kn::testing
