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

}  // namespace
}  // namespace kn
