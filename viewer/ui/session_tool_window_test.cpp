// The session tool windows on the offscreen platform against viewers on fakes: one window per tool and
// session, progress that follows the session, the panels, the tools' own windows, and the health tool of
// a saved computer that shows the server's values first.

// The fakes name a field "signals": they come before Qt defines that word.
#include "viewer/viewer_test_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include "viewer/ui/session_tool_window.h"

namespace kn::test {
namespace {

using Kind = ViewerController::Phase::Kind;

struct ToolWindows : ::testing::Test, ViewerParts {
    std::vector<std::string> opened;  // the tools' own windows
    void SetUp() override {
        SessionToolWindow::makePanel() = [](SessionTool tool, std::shared_ptr<ViewerController>, SessionToolWindow::Close,
                                            QWidget* parent) -> QWidget* {
            auto* panel = new QLabel(QString::fromStdString("panel " + toolKey(tool)), parent);
            panel->setObjectName("panel");
            return panel;
        };
        SessionToolWindow::openToolWindow() = [this](SessionTool tool, std::shared_ptr<ViewerController>) {
            opened.push_back(toolKey(tool));
        };
    }
    void TearDown() override {
        for (auto& w : SessionToolWindow::openWindows())
            if (w) w->close();
        QApplication::processEvents();
        SessionToolWindow::makePanel() = nullptr;
        SessionToolWindow::makeReportedHealthPanel() = nullptr;
        SessionToolWindow::openToolWindow() = nullptr;
        SessionToolWindow::accountRequest() = nullptr;
    }
    void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    void ready(ViewerController& v) {
        v.session.remotePermissions = {{"control", true}};
        v.session.remoteInfo = RemoteInfo{.computer = "Ann's Mac", .os = "macOS 14.5", .details = {{"app_version", "0.20.300"}}};
        v.setPhase({Kind::connected});
        settle();
    }
    static QString shownText(SessionToolWindow* w) {
        auto* label = w->findChild<QLabel*>("toolProgressText");
        return label ? label->text() : QString();
    }
};

TEST_F(ToolWindows, OneWindowPerToolAndSessionFollowingItsPhase) {
    auto& v = make();
    auto first = viewer;
    auto* w = SessionToolWindow::open(first, SessionTool::vpn, "Office", false);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "Office — Private Network (VPN, beta)");
    EXPECT_EQ(shownText(w), "Connecting to Office…");
    EXPECT_TRUE(SessionTools::shared().hasOpenTools(v));
    EXPECT_EQ(SessionToolWindow::open(first, SessionTool::vpn, "Office", false), w);
    auto* health = SessionToolWindow::open(first, SessionTool::health, "Office", false);
    EXPECT_NE(health, w);

    // The same phase again does not rebuild the view.
    const int views = w->progressViews();
    v.setNotice("something else changed");
    settle();
    EXPECT_EQ(w->progressViews(), views);
    v.setPhase({Kind::waitingForConsent});
    settle();
    EXPECT_EQ(shownText(w), "Waiting for someone at that Mac to allow it.");
    ready(v);
    EXPECT_TRUE(w->showsTool());
    EXPECT_TRUE(w->findChild<QLabel*>("panel"));
    v.setPhase(ViewerController::Phase::ended("The session ended."));
    settle();
    EXPECT_FALSE(w->showsTool());
    EXPECT_EQ(shownText(w), "The session ended.");
    ASSERT_TRUE(w->findChild<QPushButton*>());
    EXPECT_EQ(w->findChild<QPushButton*>()->text(), "Close");

    // Another session gets its own window.
    make();
    auto* other = SessionToolWindow::open(viewer, SessionTool::vpn, "Office", false);
    EXPECT_NE(other, w);
}

TEST_F(ToolWindows, ClosingTheLastToolEndsASessionThatOnlyServedTools) {
    auto& v = make();
    v.features.hidesWindow = true;
    connected();
    auto* w = SessionToolWindow::open(viewer, SessionTool::tunnels, "Office", false);
    ASSERT_TRUE(w);
    w->findChild<QPushButton*>()->click();  // Cancel
    settle();
    EXPECT_EQ(v.session.phase.kind, Kind::ended);
    EXPECT_EQ(fx.half->ended.back().second, "technician-ended");
}

TEST_F(ToolWindows, ToolsWithTheirOwnWindowsCloseThisOne) {
    auto& v = make();
    ready(v);
    EXPECT_FALSE(SessionToolWindow::open(viewer, SessionTool::telnet, "Office", false));  // opened at once
    EXPECT_EQ(opened, std::vector<std::string>{"telnet"});
    v.session.remotePermissions = {{"control", false}};
    auto* refused = SessionToolWindow::open(viewer, SessionTool::mail, "Office", false);
    ASSERT_TRUE(refused);
    EXPECT_EQ(shownText(refused), "That computer doesn't allow this for your session.");
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ToolWindows, HealthFromTheBookShowsTheServersValuesFirst) {
    std::vector<Json> asked;
    std::function<void(std::optional<Json>)> answer;
    SessionToolWindow::accountRequest() = [&](const Json& body, int timeout, std::function<void(std::optional<Json>)> done) {
        EXPECT_EQ(timeout, 8);
        asked.push_back(body);
        answer = std::move(done);
        return true;
    };
    SessionToolWindow::useSessionPanels({});
    int connects = 0;
    std::function<void(std::shared_ptr<ViewerController>)> attach;
    auto connect = [&](std::function<void(std::shared_ptr<ViewerController>)> then) {
        ++connects;
        attach = std::move(then);
    };
    auto* w = SessionToolWindow::openHealthFromBook("123456789", "Office", false, HealthCheck::HostApp{"0.20.300", "mac"}, connect);
    ASSERT_TRUE(w);
    EXPECT_EQ(shownText(w), "Loading…");
    EXPECT_EQ(asked, (std::vector<Json>{{{"a", "host_health"}, {"remote_id", "123456789"}}}));
    EXPECT_EQ(SessionToolWindow::openHealthFromBook("123456789", "Office", false, std::nullopt, connect), w);
    answer(Json{{"health", {{"pressure", 1}}}, {"at", 1700000000}});
    settle();
    ASSERT_TRUE(w->check());
    EXPECT_TRUE(w->showsTool());
    EXPECT_EQ(connects, 0);
    auto* panel = w->findChild<ReportedHealthPanel*>();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->texts().contains("Office"));

    // Refresh without a session connects one and asks it once it is ready.
    panel->button("Refresh")->click();
    settle();
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(w->check()->progress, "Connecting to Office…");
    auto& v = make();
    attach(viewer);
    ready(v);
    EXPECT_EQ(w->check()->progress, "Asking the computer…");
    v.remote.health = Json{{"pressure", 2}};
    v.onChange("health");
    settle();
    EXPECT_FALSE(w->check()->progress);
    EXPECT_EQ(w->check()->title, "Ann's Mac");

    // Nothing on the server: a session serves the health panel.
    auto* second = SessionToolWindow::openHealthFromBook("987654321", "Home", false, std::nullopt, connect);
    answer(Json::object());
    settle();
    EXPECT_EQ(connects, 2);
    EXPECT_FALSE(second->check());
}

}  // namespace
}  // namespace kn::test
