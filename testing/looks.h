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

// Compares `actual` with the reference `<dir>/<name>.png`. Empty when they look alike: the same size and
// at most a few pixels (0.2 %) off by more than a small step of one channel (anti-aliasing). Otherwise
// one sentence saying what differs; the actual picture and a map of the differing pixels are then
// written as <name>.actual.png and <name>.diff.png in the current directory for review.
// With KN_WRITE_LOOKS=1 in the environment the reference is written anew instead (and reported empty).
std::string compareWithReference(const QImage& actual, const std::string& dir, const std::string& name);

}  // namespace kn::testing
