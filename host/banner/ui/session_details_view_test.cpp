#include "host/banner/ui/session_details_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace kn {
namespace {

struct FakeHost {
    std::vector<SessionDetailsSource::Card> sessions;
    bool inputBlocked = false, privacyActive = false, screenHidden = false;
    int endedAll = 0;
    SessionDetailsSource source() {
        return {[this] { return sessions; }, [this] { return inputBlocked; }, [this] { return privacyActive; },
                [this] { return screenHidden; }, [this](bool on) { screenHidden = on; }, [this] { ++endedAll; }};
    }
};

TEST(SessionDetailsView, TitleCardsNoteSwitchAndEndAll) {
    FakeHost host;
    host.sessions = {{"s1", "Ada", {}}};
    int closed = 0;
    SessionDetailsView view(host.source(), [&] { ++closed; });
    EXPECT_EQ(view.title()->text(), "Support session");
    EXPECT_FALSE(view.endAll()->isVisibleTo(&view));
    EXPECT_FALSE(view.note()->isVisibleTo(&view));

    host.sessions = {{"s1", "Ada", {}}, {"s2", "Grace", {}}, {"s3", "Alan", {}}};
    host.inputBlocked = true;
    host.privacyActive = true;
    view.refresh();
    EXPECT_EQ(view.title()->text(), "3 support sessions");
    EXPECT_EQ(view.cardCount(), 3);
    EXPECT_TRUE(view.endAll()->isVisibleTo(&view));
    view.endAll()->click();
    EXPECT_EQ(host.endedAll, 1);
    EXPECT_TRUE(view.note()->text().startsWith("Your screen is blacked out"));
    host.privacyActive = false;
    view.refresh();
    EXPECT_TRUE(view.note()->text().startsWith("Your keyboard and mouse are paused"));

    view.hideSwitch()->click();
    EXPECT_TRUE(host.screenHidden);

    host.sessions.clear();
    view.refresh();
    EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace kn
