#include "connect/session/ui/meeting_wait_window.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace kn {
namespace {

using namespace std::chrono_literals;

struct WaitWindow : ::testing::Test {
    dispatch::ManualClock clock;
    int polls = 0;
    std::vector<std::string> joins;
    ConnectLink::InviteServices services;
    std::shared_ptr<ConnectLink::MeetingWait> wait;

    void SetUp() override {
        services.postAPI = [this](const Json&, std::function<void(std::optional<std::string>)> done) {
            ++polls;
            dispatch::mainQueue().async([done] { done(std::string("{}")); });
            return true;
        };
        services.showWait = [](ConnectLink::MeetingWait& w) { MeetingWaitWindow::showFor(w); };
        services.closeWait = [](ConnectLink::MeetingWait& w) { MeetingWaitWindow::closeFor(w); };
        services.locale = "en_US";
        services.timeZone = "UTC";
        ConnectLink::MeetingInfo meeting;
        meeting.title = "Review";
        meeting.organizer = "Ada";
        meeting.start = std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count() + 300;
        meeting.duration = 30;
        wait = std::make_shared<ConnectLink::MeetingWait>(services, meeting, "tok", "111222333", std::nullopt,
                                                          [this](const std::string& hub) { joins.push_back(hub); });
        wait->show();
    }
    void TearDown() override { QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(WaitWindow, CancelStopsTheWaitAndClosesTheWindow) {
    QPointer<MeetingWaitWindow> window = MeetingWaitWindow::of(*wait);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Review");
    EXPECT_TRUE(window->findChild<QLabel*>("meetingWaitText")->text().startsWith("“Review” is planned for "));
    clock.advance(10s);
    EXPECT_EQ(polls, 1);
    window->findChild<QPushButton*>("meetingWaitCancel")->click();
    EXPECT_FALSE(wait->running());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
    clock.advance(60s);
    EXPECT_EQ(polls, 1);
    EXPECT_TRUE(joins.empty());
}

TEST_F(WaitWindow, TheCloseButtonStopsThePollsWithoutAJoin) {
    QPointer<MeetingWaitWindow> window = MeetingWaitWindow::of(*wait);
    ASSERT_TRUE(window);
    window->close();
    EXPECT_FALSE(wait->running());
    clock.advance(60s);
    EXPECT_EQ(polls, 0);
    EXPECT_TRUE(joins.empty());
}

}  // namespace
}  // namespace kn
