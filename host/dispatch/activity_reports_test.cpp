#include "host/dispatch/activity_reports.h"
#include "host/dispatch/sent_session.h"

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

using Mode = ControlledSession::Mode;
using namespace std::chrono_literals;

TEST(ActivityReports, TwiceASecondToTheSessionsThatWantThem) {
    dispatch::ManualClock clock;
    auto a = std::make_shared<testing::SentSession>("A", TechnicianIdentity{}, Mode::screen, true);
    auto b = std::make_shared<testing::SentSession>("B", TechnicianIdentity{}, Mode::screen, true);
    std::set<std::string> wanting;
    CaptureDevice::Activity pending{12, 0.43219};
    int takes = 0;
    bool login = false;
    ActivityReports::Parts parts;
    parts.sessions = [&] { return std::vector<std::shared_ptr<ControlledSession>>{a, b}; };
    parts.wantsActivity = [&](const ControlledSession& s) { return wanting.contains(s.id); };
    parts.takeActivity = [&] {
        ++takes;
        return std::exchange(pending, CaptureDevice::Activity{});
    };
    parts.loginShown = [&] { return login; };
    ActivityReports reports(parts);

    reports.update();  // nobody wants reports
    EXPECT_FALSE(reports.running());
    wanting.insert("B");
    reports.update();
    reports.update();  // one timer, however often asked
    EXPECT_TRUE(reports.running());
    EXPECT_EQ(takes, 1);  // what came before the first wish is not reported
    clock.advance(499ms);
    clock.runUntilIdle();
    EXPECT_TRUE(b->sent.empty());
    pending = {3, 0.12345};
    clock.advance(1ms);
    clock.runUntilIdle();
    ASSERT_EQ(b->sent.size(), 1u);
    EXPECT_EQ(b->sent[0], (Json{{"t", "activity"}, {"frames", 3}, {"area", 0.123}}));
    EXPECT_TRUE(a->sent.empty());
    login = true;
    clock.advance(500ms);
    clock.runUntilIdle();
    ASSERT_EQ(b->sent.size(), 2u);
    EXPECT_EQ(b->sent[1], (Json{{"t", "activity"}, {"frames", 0}, {"area", 0}, {"login", true}}));

    wanting.clear();
    reports.update();
    EXPECT_FALSE(reports.running());
    clock.advance(5s);
    clock.runUntilIdle();
    EXPECT_EQ(b->sent.size(), 2u);
}

}  // namespace
}  // namespace kn
