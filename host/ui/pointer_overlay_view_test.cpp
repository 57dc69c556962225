#include "host/ui/pointer_overlay_view.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <chrono>

#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

TEST(PointerOverlayView, OneWindowPerSessionWithItsTipOnThePoint) {
    dispatch::ManualClock clock;
    ui::PointerOverlayView overlay;
    overlay.move("S1", "Ana", {300, 200});
    overlay.move("S2", "Ben", {10, 20});
    QPointer<QWidget> first = overlay.window("S1");
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_NE(overlay.window("S2"), first.data());
    EXPECT_EQ(first->pos(), QPoint(300 - ui::PointerOverlayView::kTipX, 200 - ui::PointerOverlayView::kTipY));
    // The pointer never takes a click or the keyboard from the person here.
    EXPECT_TRUE(first->windowFlags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(first->testAttribute(Qt::WA_ShowWithoutActivating));
    overlay.move("S1", "Ana", {301.6, 200});
    EXPECT_EQ(first->x(), 302 - ui::PointerOverlayView::kTipX);

    // A click is marked for a moment.
    overlay.click("S1");
    EXPECT_TRUE(first->property("clicking").toBool());
    clock.advance(std::chrono::milliseconds(ui::PointerOverlayView::kClickMillis));
    clock.runUntilIdle();
    EXPECT_FALSE(first->property("clicking").toBool());

    overlay.hide("S1");
    EXPECT_FALSE(first->isVisible());
    overlay.move("S1", "Ana", {5, 5});
    EXPECT_TRUE(first->isVisible());
    overlay.remove("S1");
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(overlay.window("S1"), nullptr);
    overlay.click("S1");  // a session without a pointer: nothing
    overlay.hide("S1");
}

}  // namespace
}  // namespace kn
