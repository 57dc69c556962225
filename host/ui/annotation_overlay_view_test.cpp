#include "host/ui/annotation_overlay_view.h"

#include <gtest/gtest.h>

#include <QImage>

namespace kn {
namespace {

TEST(AnnotationOverlayView, StrokesCoverTheFrameAndLetClicksThrough) {
    ui::AnnotationOverlayView overlay;
    overlay.setFrame({100, 50, 400, 200});
    overlay.show({{"A", {{0.0, 0.5}, {1.0, 0.5}}, "#00ff00", true, false}});
    QWidget* w = overlay.window();
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->geometry(), QRect(100, 50, 400, 200));
    EXPECT_TRUE(w->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(w->windowFlags() & Qt::X11BypassWindowManagerHint);
    QImage picture = w->grab().toImage();
    EXPECT_EQ(picture.pixelColor(200, 100).green(), 255);  // on the line across the middle
    EXPECT_EQ(picture.pixelColor(200, 20).alpha(), 0);     // clear elsewhere
    overlay.show({});
    EXPECT_FALSE(w->isVisible());
}

}  // namespace
}  // namespace kn
