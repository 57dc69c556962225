#include "host/banner/ui/indicator_views.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

namespace kn {
namespace {

TEST(IndicatorViews, BannerButtonsFollowTheModel) {
    IndicatorModel model;
    model.text = "Ada Lovelace (Analytical Ltd) is connected";
    int ended = 0;
    IndicatorActions actions;
    actions.end = [&] { ++ended; };
    IndicatorPanel panel(model, actions, {});
    panel.refresh();
    auto* banner = panel.banner();
    EXPECT_FALSE(banner->hideButton()->isVisibleTo(&panel));
    EXPECT_FALSE(banner->micButton()->isVisibleTo(&panel));
    EXPECT_TRUE(banner->endButton()->isVisibleTo(&panel));
    EXPECT_TRUE(banner->smallerButton()->isVisibleTo(&panel));
    banner->endButton()->click();
    EXPECT_EQ(ended, 1);

    model.canHide = true;
    model.hidden = true;
    model.micOn = true;  // still shown while on, though no longer available
    panel.refresh();
    EXPECT_TRUE(banner->hideButton()->isVisibleTo(&panel));
    EXPECT_EQ(banner->hideButton()->text(), "Show Screen");
    EXPECT_TRUE(banner->micButton()->isVisibleTo(&panel));
    EXPECT_EQ(banner->micButton()->text(), "Mic On");

    auto [w, h] = panel.fittingSize();
    EXPECT_GE(w, 420);
    EXPECT_LE(w, 760);
    EXPECT_EQ(h, 48);
    model.collapsed = true;
    auto [cw, ch] = panel.fittingSize();
    EXPECT_EQ(cw, 42);
    EXPECT_EQ(ch, 42);
    EXPECT_FALSE(panel.banner()->isVisibleTo(&panel));
}

TEST(IndicatorViews, LongTextIsCutOnOneLine) {
    IndicatorModel model;
    model.text = std::string(400, 'x');
    IndicatorPanel panel(model, {}, {});
    auto [w, h] = panel.fittingSize();
    EXPECT_LE(w, 760);
    EXPECT_EQ(h, 48);
    EXPECT_TRUE(panel.banner()->textLabel()->text().endsWith(QString::fromUtf8("…")));
}

TEST(IndicatorViews, TheIndicatorDrivesARealPanel) {
    dispatch::ManualClock clock;
    std::shared_ptr<SessionIndicator> indicator;
    indicator = SessionIndicator::make({[] { return std::vector<Screen>{{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}}; },
                                        [&] { return indicatorPanelMaker(indicator)(); }, [] { return false; }});
    int ended = 0;
    indicator->onEnd = [&] { ++ended; };
    indicator->update("Ada is connected", {}, false, true, 1, false);
    auto* panel = dynamic_cast<IndicatorPanel*>(indicator->window());
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->frame().y, 8);
    EXPECT_EQ(panel->frame().h, 48);
    panel->banner()->endButton()->click();
    EXPECT_EQ(ended, 1);
    indicator->hide();
    EXPECT_FALSE(indicator->hasWindow());
}

TEST(IndicatorViews, DetailsAreaBelowTheBanner) {
    dispatch::ManualClock clock;
    std::shared_ptr<SessionIndicator> indicator;
    QPointer<QWidget> made;
    auto details = [&](std::function<void()> close) {
        auto* w = new QWidget;
        w->setFixedSize(440, 200);
        made = w;
        (void)close;
        return w;
    };
    indicator = SessionIndicator::make({[] { return std::vector<Screen>{{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}}; },
                                        [&] { return indicatorPanelMaker(indicator, details)(); }, [] { return false; }});
    indicator->update("Ada is connected", {}, false, true, 1, false);
    auto* panel = indicator->window();
    indicator->setDetailsOpen(true);
    EXPECT_TRUE(made);
    EXPECT_EQ(panel->frame().h, 48 + 6 + 200);
    indicator->setDetailsOpen(false);
    EXPECT_EQ(panel->frame().h, 48);
    indicator->hide();
    EXPECT_FALSE(indicator->hasWindow());
}

TEST(IndicatorViews, MenuBarBadgeSizeColourAndLabel) {
    QImage symbol(20, 20, QImage::Format_ARGB32_Premultiplied);
    symbol.fill(Qt::black);
    auto one = menuBarImage(symbol, 1);
    EXPECT_EQ(one.size(), QSize(25, 18));  // 10 + 15, no label for one session
    EXPECT_EQ(one.pixelColor(0, 0).alpha(), 0);  // a rounded corner
    EXPECT_EQ(one.pixelColor(2, 9), QColor(175, 82, 222));
    EXPECT_EQ(one.pixelColor(12, 9), QColor(Qt::white));  // the symbol, turned white
    auto three = menuBarImage(symbol, 3);
    EXPECT_GT(three.width(), 28);
    bool whiteInLabel = false;
    for (int x = 28; x < three.width() - 2; ++x)
        for (int y = 3; y < 15; ++y) whiteInLabel = whiteInLabel || three.pixelColor(x, y).lightness() > 200;
    EXPECT_TRUE(whiteInLabel);
    EXPECT_EQ(menuBarImage(QImage(), 0).size(), QSize(10, 18));
}

}  // namespace
}  // namespace kn
