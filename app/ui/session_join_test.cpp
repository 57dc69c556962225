// The technician's side joined: the main view's connect field and the New Connection dialog start
// sessions through the session manager, which opens a screen-session window for each; closing a
// window ends its session. The viewers run on fake services.

// First: the viewer's fakes have members that Qt's keywords would rename.
#include "connect/session/ui/session_windows_fixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <unistd.h>

#include "app/mainwindow/manager_session_starter.h"
#include "app/ui/connect_view.h"
#include "app/ui/main_view.h"
#include "app/ui/new_connection_dialog.h"
#include "host/permissions/unattended_access.h"
#include "platform/keychain/keychain.h"
#include "viewer/ui/session_window.h"

namespace kn {
namespace {

using Mode = ViewerController::Mode;
using Kind = ViewerController::Phase::Kind;

struct SessionJoin : ::testing::Test, test::SessionWindows {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-join-" + std::to_string(::getpid()));
    FileKeychain keychain{dir / "keychain"};
    QWidget mainWindow;
    ManagerSessionStarter starter{{
        .manager = [this] { return manager.get(); },
        .profile = {},
        .probe = {},
        .showNewConnection = [this] {
            ui::showNewConnection(&mainWindow, {}, keychain,
                                  [this](const NewConnectionChoice& choice) { starter.connectChoice(choice); });
        },
    }};

    void SetUp() override {
        makeManager([](SessionManagerServices& s) { s.registeredID = [] { return std::optional<std::string>("555666777"); }; });
    }
    void TearDown() override {
        dropManager();
        std::filesystem::remove_all(dir);
    }
    ui::MainView::Services mainServices() {
        ui::MainView::Services s;
        s.starter = &starter;
        s.defaults = &defaults;
        s.hasAccountToken = [] { return true; };
        s.serverURL = [] { return std::string("https://kn.example.org/"); };
        return s;
    }
};

TEST_F(SessionJoin, AnIDTypedInTheMainViewOpensASessionWindowAndClosingItEndsTheSession) {
    ui::MainView view(mainServices());
    ASSERT_NE(view.connectView(), nullptr);
    view.connectView()->field()->setFocus();
    QTest::keyClicks(view.connectView()->field(), "123456789");
    EXPECT_EQ(view.connectView()->field()->text(), "123 456 789");
    QTest::mouseClick(view.connectView()->connectButton(), Qt::LeftButton);
    clock.runUntilIdle();

    ASSERT_EQ(manager->viewers().size(), 1u);
    auto viewer = manager->viewers()[0].viewer;
    EXPECT_EQ(viewer->remoteID(), "123456789");
    EXPECT_EQ(viewer->mode(), Mode::screen);
    EXPECT_FALSE(viewer->session.accessKey);
    ASSERT_EQ(windows.size(), 1u);
    QPointer<ui::SessionWindow> window = windowOf(0);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(links.size(), 1u);
    ASSERT_EQ(links[0]->sent.size(), 1u);
    EXPECT_EQ(links[0]->sent[0].t, "connect");
    EXPECT_FALSE(manager->noLiveSession());

    // Connect again for the same computer: the open session comes forward, no second one.
    QTest::mouseClick(view.connectView()->connectButton(), Qt::LeftButton);
    clock.runUntilIdle();
    EXPECT_EQ(manager->viewers().size(), 1u);
    EXPECT_EQ(windows.size(), 1u);

    // This computer's own ID never reaches the manager.
    view.connectView()->field()->setText("");
    QTest::keyClicks(view.connectView()->field(), "555666777");
    QTest::mouseClick(view.connectView()->connectButton(), Qt::LeftButton);
    EXPECT_EQ(manager->viewers().size(), 1u);

    window->close();
    clock.runUntilIdle();
    EXPECT_EQ(viewer->session.phase.kind, Kind::ended);
    EXPECT_TRUE(manager->viewers().empty());
    EXPECT_TRUE(manager->windows().empty());
    EXPECT_TRUE(manager->noLiveSession());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window);
}

TEST_F(SessionJoin, AnIDAndPasswordInTheNewConnectionDialogConnectWithTheDigestOnly) {
    starter.showNewConnection();
    auto* dialog = mainWindow.findChild<ui::NewConnectionDialog*>();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClicks(dialog->queryField(), "222 333 444");
    QTest::keyClicks(dialog->passwordField(), "ACDE-FGHJ");
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    clock.runUntilIdle();

    ASSERT_EQ(manager->viewers().size(), 1u);
    auto viewer = manager->viewers()[0].viewer;
    EXPECT_EQ(viewer->remoteID(), "222333444");
    const std::string digest = UnattendedPasswords::passwordDigest("222333444", "ACDE-FGHJ");
    EXPECT_EQ(viewer->session.accessKey, AccessKey(digest.begin(), digest.end()));
    EXPECT_FALSE(manager->startOf(*viewer)->passwordWasSaved);
    QPointer<ui::SessionWindow> window = windowOf(0);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());

    // The customer ends: the window stays until the technician closes it, then the manager lets go.
    viewer->endSession("The customer ended the session.", "customer-ended");
    clock.runUntilIdle();
    EXPECT_TRUE(manager->noLiveSession());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(manager->windows().size(), 1u);
    window->close();
    clock.runUntilIdle();
    EXPECT_TRUE(manager->windows().empty());
    EXPECT_TRUE(manager->viewers().empty());
    EXPECT_EQ(viewer->session.phase.endText, "The customer ended the session.");
}

}  // namespace
}  // namespace kn
