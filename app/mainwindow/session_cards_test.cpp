#include "app/mainwindow/session_cards.h"

#include <gtest/gtest.h>

using namespace kn;
using namespace std::chrono_literals;

namespace {
struct StubSession : ControlledSession {
    StubSession(std::string id, Mode mode) : ControlledSession(std::move(id), {}, mode, false) {}
    void setUp(std::vector<IceServerConfig>, bool, bool) override {}
    void permissionsChanged() override {}
    void allowControlChanged() override {}
    void handleSignal(const SignalData&) override {}
    void applyRequestedView(const SignalData::View&) override {}
    void sendControl(const Json&) override {}
    void applyDataLimit() override {}
    void close() override {}
};
}  // namespace

TEST(SessionCards, OnlyShownSessionsGetCardsAndTheHeaderFollowsThem) {
    dispatch::ManualClock clock;
    auto files = std::make_shared<StubSession>("a", ControlledSession::Mode::files);
    auto held = std::make_shared<StubSession>("b", ControlledSession::Mode::screen);
    held->noticeState = ControlledSession::Notice::held;
    auto quiet = std::make_shared<StubSession>("c", ControlledSession::Mode::screen);
    quiet->noticeState = ControlledSession::Notice::quietUpdate;

    SessionCards cards;
    cards.update({held, quiet});
    EXPECT_TRUE(cards.listed().empty());
    cards.update({files, held, quiet});
    ASSERT_EQ(cards.listed().size(), 1u);
    EXPECT_EQ(activeSessionsTitle(1), "Session active");
    EXPECT_FALSE(cards.showsScreenButton());  // only a files session
    EXPECT_FALSE(cards.showsEndAll());
    EXPECT_EQ(sessionStatusLine(*files, std::nullopt), "Connecting…");

    auto start = dispatch::wallNow();
    clock.advance(5s);
    files->connected = true;
    cards.update({files, held});
    EXPECT_EQ(cards.connectedAt("a"), start + 5s);
    clock.advance(60s);
    cards.update({files, held});
    EXPECT_EQ(cards.connectedAt("a"), start + 5s);  // noted once
    EXPECT_EQ(sessionStatusLine(*files, "14:05"), "Exchanging files · since 14:05");

    held->noticeState = ControlledSession::Notice::shown;
    held->connected = true;
    held->mode = ControlledSession::Mode::terminal;
    EXPECT_EQ(sessionStatusLine(*held, std::nullopt), "Can see your screen");
    held->mode = ControlledSession::Mode::screen;
    cards.update({files, held});
    EXPECT_EQ(activeSessionsTitle(cards.listed().size()), "2 sessions active");
    EXPECT_TRUE(cards.showsScreenButton());
    EXPECT_TRUE(cards.showsEndAll());
    cards.update({held});
    EXPECT_FALSE(cards.connectedAt("a"));  // gone with its session

    TechnicianIdentity t;
    t.phone = "+41 1";
    t.website = "example.org";
    EXPECT_EQ(contactLines(t), (std::vector<std::string>{"+41 1", "example.org"}));
}
