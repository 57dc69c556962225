// The real panel in front of the host controller: a refused request never opens a session, an accepted
// one opens exactly one with what was ticked.

#include <gtest/gtest.h>

// Before any Qt header: the support header names a field "signals".
#include "host/controller/controller_test_support.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "host/permissions/ui/consent_panels_view.h"
#include "host/permissions/ui/consent_view.h"

namespace kn::ui {
namespace {

using namespace std::chrono_literals;

struct PanelFixture : kn::testing::ControllerFixture {
    PanelFixture() { services.consentPanels = &view; }
    ConsentPanelsView view{*defaults};
    QPushButton* button(const char* name) { return view.window()->findChild<QPushButton*>(name); }
};

TEST(ConsentWithController, EveryRefusalRejectsAndOpensNothing) {
    struct Case {
        const char* name;
        std::function<void(PanelFixture&)> refuse;
        const char* reason;
    };
    std::vector<Case> cases{
        {"Dismiss", [](PanelFixture& f) { QTest::mouseClick(f.button("dismiss"), Qt::LeftButton); }, "dismissed"},
        {"Block", [](PanelFixture& f) { QTest::mouseClick(f.button("block"), Qt::LeftButton); }, "access-denied"},
        {"Escape", [](PanelFixture& f) { QTest::keyClick(f.view.window(), Qt::Key_Escape); }, "dismissed"},
        {"close button", [](PanelFixture& f) { f.view.window()->close(); }, "dismissed"},
        {"60 s", [](PanelFixture& f) { f.clock.advance(60s); }, "dismissed"},
        {"Accept in the first second", [](PanelFixture& f) {
             QTest::mouseClick(f.button("accept"), Qt::LeftButton);
             f.clock.advance(59s);
             f.clock.advance(1s);
         }, "dismissed"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelFixture f;
        auto& host = f.start();
        host.checkRequest(kn::testing::request("a"), std::nullopt);
        f.clock.runUntilIdle();
        ASSERT_NE(f.view.window(), nullptr);
        c.refuse(f);
        f.clock.runUntilIdle();
        ASSERT_NE(f.lastSent(), nullptr);
        EXPECT_EQ(f.lastSent()->t, "reject");
        EXPECT_EQ(f.lastSent()->reason, c.reason);
        EXPECT_TRUE(host.sessions.empty());
        EXPECT_EQ(f.view.current(), nullptr);
    }
}

TEST(ConsentWithController, FileOfferLapsesAfter120Seconds) {
    PanelFixture f;
    auto& host = f.start();
    (void)f.defaults->set("knownTechnicianAccounts", Json{{"acct-1", 1000.0}});
    auto offer = kn::testing::request("c");
    offer.account = SignalMessage::AccountRef{"acct-1", std::nullopt, std::nullopt};
    offer.mode = "files";
    offer.send = SendOffer::make({{"a.txt", 3}});
    host.checkRequest(offer, std::nullopt);
    f.clock.runUntilIdle();
    ASSERT_NE(f.view.window(), nullptr);
    f.clock.advance(119s);
    EXPECT_NE(f.view.current(), nullptr);
    f.clock.advance(1s);
    f.clock.runUntilIdle();
    EXPECT_EQ(f.lastSent()->t, "reject");
    EXPECT_TRUE(host.sessions.empty());
}

TEST(ConsentWithController, AcceptOpensOneSessionWithTheTickedSet) {
    PanelFixture f;
    auto& host = f.start();
    host.checkRequest(kn::testing::request("a"), std::nullopt);
    f.clock.runUntilIdle();
    ASSERT_NE(f.view.window(), nullptr);
    for (auto* box : f.view.window()->findChildren<QCheckBox*>())
        if (box->text() == "Share the clipboard") box->click();
    f.clock.advance(1s);
    QTest::mouseClick(f.button("accept"), Qt::LeftButton);
    f.clock.advance(60s);  // the deadline after the answer changes nothing
    f.clock.runUntilIdle();
    ASSERT_EQ(host.sessions.size(), 1u);
    SessionPermissions expected;
    expected.terminal = expected.tunnel = expected.clipboard = false;
    EXPECT_EQ(host.sessions[0]->permissions, expected);
}

}  // namespace
}  // namespace kn::ui
