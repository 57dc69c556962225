// First: the recording session has a member that Qt's keywords would rename.
#include "host/controller/controller_test_support.h"

#include "app/ui/main_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/mainwindow/fake_session_starter.h"
#include "app/ui/active_session_view.h"
#include "app/ui/connect_view.h"
#include "app/ui/this_computer_view.h"

using namespace kn;
using namespace kn::ui;
using namespace std::chrono_literals;

namespace {

struct MainViewFixture : kn::testing::ControllerFixture {
    MainViewFixture() {
        HostController& h = start();
        h.id = "123456789";
        h.quickPassword = "ACDE-FGHJ";
    }
    MainView::Services services(bool account = false) {
        MainView::Services s;
        s.host = host.get();
        s.starter = &starter;
        s.defaults = defaults.get();
        s.hasAccountToken = [account] { return account; };
        s.serverURL = [] { return std::string("https://kn.example.org/"); };
        s.setColumnHeight = [this](int h) { heights.push_back(h); };
        return s;
    }
    FakeSessionStarter starter;
    std::vector<int> heights;
};

void type(QLineEdit* field, const QString& text) {
    field->setFocus();
    QTest::keyClicks(field, text);
}

}  // namespace

TEST(MainView, PermissionsButtonAndBanner) {
    struct Case {
        bool screen, accessibility, fullDisk;
        const char* symbol;
        bool banner;
        const char* missing;
    };
    for (auto c : std::vector<Case>{{false, false, true, "exclamationmark.shield.fill", true, "screen, input"},
                                    {true, false, true, "exclamationmark.shield.fill", true, "input"},
                                    {true, true, false, "shield", false, ""},
                                    {true, true, true, "checkmark.shield", false, ""}}) {
        SCOPED_TRACE(c.symbol);
        MainViewFixture f;
        f.host->hasScreenPermission = c.screen;
        f.host->hasAccessibilityPermission = c.accessibility;
        f.host->hasFullDiskAccess = c.fullDisk;
        int opened = 0;
        auto s = f.services();
        s.openPermissionSetup = [&] { ++opened; };
        s.missingPermissions = [](bool screen, bool accessibility) {
            std::string out = screen ? "" : "screen";
            if (!accessibility) out += out.empty() ? "input" : ", input";
            return out;
        };
        MainView view(s);
        EXPECT_EQ(view.permissionsButton()->property("look").toString().toStdString(), c.symbol);
        EXPECT_EQ(view.permissionsButton()->toolTip().toStdString(),
                  permissionsLook(c.screen, c.accessibility, c.fullDisk).help);
        EXPECT_EQ(!view.permissionsBanner()->isHidden(), c.banner);
        EXPECT_EQ(view.permissionsBanner()->findChild<QLabel*>("missingPermissions")->text().toStdString(), c.missing);
        view.permissionsButton()->click();
        view.permissionsBanner()->findChild<QPushButton*>("setUpPermissions")->click();
        EXPECT_EQ(opened, 2);
    }
    MainViewFixture f;
    MainView bare(f.services());
    EXPECT_EQ(bare.permissionsButton(), nullptr);
}

TEST(MainView, TechnicianTypesAnIDAndConnects) {
    MainViewFixture f;
    MainView view(f.services(/*account*/ true));
    ASSERT_NE(view.connectView(), nullptr);  // signed in: always the connect view, without close
    EXPECT_EQ(view.connectView()->hideButton(), nullptr);
    EXPECT_EQ(view.footer()->text(), "Server: kn.example.org");
    EXPECT_FALSE(f.heights.empty());

    ConnectView& c = *view.connectView();
    type(c.field(), "1234");
    EXPECT_EQ(c.field()->text(), "123 4");
    EXPECT_FALSE(c.connectButton()->isEnabled());
    QTest::keyClick(c.field(), Qt::Key_Return);  // silent
    EXPECT_TRUE(c.errorLabel()->isHidden());
    type(c.field(), "56789");
    EXPECT_EQ(c.field()->text(), "123 456 789");
    EXPECT_TRUE(c.connectButton()->isEnabled());
    f.starter.ownID = "123456789";
    QTest::mouseClick(c.connectButton(), Qt::LeftButton);
    EXPECT_EQ(c.errorLabel()->text(), "That's this computer's own ID – it can't connect to itself.");
    EXPECT_TRUE(f.starter.starts.empty());

    c.field()->clear();
    type(c.field(), "987654321");
    QTest::mouseClick(c.connectButton(), Qt::LeftButton);
    ASSERT_EQ(f.starter.starts.size(), 1u);
    EXPECT_EQ(f.starter.starts[0].id, "987654321");
    EXPECT_TRUE(c.errorLabel()->isHidden());

    auto actions = c.moreMenu()->actions();
    ASSERT_EQ(actions.size(), 6);
    EXPECT_EQ(actions[0]->text(), "Call");
    EXPECT_TRUE(actions[5]->isEnabled());  // an account is signed in: "Invite Customer…"
    actions[2]->trigger();                 // "Files Only"
    ASSERT_EQ(f.starter.starts.size(), 2u);
    EXPECT_EQ(f.starter.starts[1].mode, ConnectMode::files);
}

TEST(MainView, CustomerSeesTheIDAndPasswordAndCanRenewIt) {
    MainViewFixture f;
    MainView view(f.services());
    ThisComputerView& card = *view.thisComputer();
    EXPECT_EQ(card.idLabel()->text(), "123 456 789");
    EXPECT_EQ(card.passwordLabel()->text(), "ACDE-FGHJ");
    EXPECT_EQ(view.statusText()->text(), "Connecting…");

    QTest::mouseClick(card.copyIDButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "123456789");
    QTest::mouseClick(card.renewButton(), Qt::LeftButton);
    QString renewed = card.passwordLabel()->text();
    EXPECT_NE(renewed, "ACDE-FGHJ");
    EXPECT_EQ(renewed.toStdString(), f.host->quickPassword);
    QTest::mouseClick(card.copyPasswordButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), renewed);
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"), "secret");

    f.host->id.clear();
    view.refresh();
    EXPECT_EQ(card.idLabel()->text(), "— — —");
    EXPECT_FALSE(card.copyIDButton()->isEnabled());
}

TEST(MainView, ConnectSectionOpensOnceAndIsRemembered) {
    MainViewFixture f;
    {
        MainView view(f.services());
        ASSERT_NE(view.openConnectButton(), nullptr);
        EXPECT_EQ(view.connectView(), nullptr);
        QTest::mouseClick(view.openConnectButton(), Qt::LeftButton);
        QApplication::processEvents();
        f.clock.runUntilIdle();
        QApplication::processEvents();
        ASSERT_NE(view.connectView(), nullptr);
        EXPECT_NE(view.connectView()->hideButton(), nullptr);
        EXPECT_TRUE(f.defaults->boolean("showConnectSection"));
    }
    MainView again(f.services());  // after a restart the section is still open
    ASSERT_NE(again.connectView(), nullptr);
    QTest::mouseClick(again.connectView()->hideButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(f.defaults->boolean("showConnectSection"));
    EXPECT_NE(again.openConnectButton(), nullptr);
}

TEST(MainView, SessionCardsFollowTheHostsSessions) {
    MainViewFixture f;
    MainView view(f.services());
    EXPECT_TRUE(view.activeSessions()->isHidden());
    auto tech = TechnicianIdentity::make("<b>Ada</b>", "Example IT", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    auto one = std::make_shared<kn::testing::RecordingSession>("s1", tech, ControlledSession::Mode::screen, true);
    one->connected = true;
    auto held = std::make_shared<kn::testing::RecordingSession>("s2", tech, ControlledSession::Mode::screen, true);
    held->noticeState = ControlledSession::Notice::held;
    f.host->sessions = {one, held};
    view.refresh();
    ASSERT_FALSE(view.activeSessions()->isHidden());
    auto names = view.activeSessions()->findChildren<QLabel*>("technicianName");
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names[0]->text(), "<b>Ada</b>");
    EXPECT_EQ(names[0]->textFormat(), Qt::PlainText);
    auto status = view.activeSessions()->findChildren<QLabel*>("sessionStatus");
    ASSERT_EQ(status.size(), 1);
    EXPECT_TRUE(status[0]->text().startsWith("Can see your screen · since "));
    auto end = view.activeSessions()->findChildren<QPushButton*>();
    auto it = std::find_if(end.begin(), end.end(), [](auto* b) { return b->text() == "End"; });
    ASSERT_NE(it, end.end());
    QTest::mouseClick(*it, Qt::LeftButton);
    f.clock.runUntilIdle();
    EXPECT_TRUE(one->closed || std::find(f.host->sessions.begin(), f.host->sessions.end(), one) == f.host->sessions.end());
}
