// The session's tool panels (private network, tunnels, health) on the offscreen platform against a
// viewer on fakes: what they show per state and what their buttons send.

// The fakes name a field "signals": they come before Qt defines that word.
#include "viewer/viewer_test_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "viewer/ui/health_panel_view.h"
#include "viewer/ui/session_hooks.h"
#include "viewer/ui/session_tool_window.h"
#include "viewer/viewer_messages.h"
#include "viewer/ui/session_window.h"
#include "viewer/ui/vpn_panel_view.h"

namespace kn::test {
namespace {

struct Panels : ::testing::Test, ViewerParts {
    void SetUp() override {
        make();
        connected();
    }
    void TearDown() override { viewer->stopPrivateNetwork(); }
    std::vector<std::string> sentTypes() {
        std::vector<std::string> out;
        for (const auto& b : input->taken()) out.push_back(parsed(b).value("t", ""));
        return out;
    }
};

TEST_F(Panels, PrivateNetworkPanelFollowsTheState) {
    int closes = 0;
    SessionVPNPanel panel(viewer, [&] { ++closes; }, false);
    panel.show();
    QApplication::processEvents();
    // Shown while off: the ask goes out at once.
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"vpn"});
    const QString note = "It stays on while the session lasts, also with this window closed: turn it off here or in the "
                         "session window's Tools menu.";
    EXPECT_EQ(panel.texts(), (QStringList{"Starting…", note}));
    viewer->takeVPNState({{"t", "vpn-state"}, {"state", "asking"}});
    EXPECT_EQ(panel.texts(), (QStringList{"Waiting for someone at 123 456 789 to allow it…",
                                          "The question is on 123 456 789's screen. The VPN starts as soon as someone "
                                          "there allows it.",
                                          note}));
    VPNNetwork office;
    office.name = "Office";
    office.network = *ipv4Value("192.168.1.0");
    office.mapped = *ipv4Value("100.78.0.0");
    office.direct = true;
    viewer->vpn.state = VPNState::on("100.77.0.2", "100.77.0.1", {office});
    viewer->onChange("vpnState");
    ASSERT_TRUE(panel.button("End VPN"));
    ASSERT_TRUE(panel.button("Close"));
    EXPECT_TRUE(panel.button("Close")->isDefault());
    // The network's row copies its CIDR form.
    for (auto* b : panel.findChildren<QPushButton*>())
        if (b->text() == "Office: 192.168.1.x") QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(fx.board->read().text, "192.168.1.0/24");
    input->taken();
    QTest::mouseClick(panel.button("End VPN"), Qt::LeftButton);
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"vpn"});
    EXPECT_EQ(viewer->vpn.state.kind, VPNState::Kind::off);
    EXPECT_EQ(closes, 0);  // the panel stays
    ASSERT_TRUE(panel.button("Start VPN"));
    QTest::mouseClick(panel.button("Close"), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(viewer->vpn.state.kind, VPNState::Kind::off);

    // Without a screen window "End VPN" also closes and there is no "Close" while it runs.
    SessionVPNPanel tools(viewer, [&] { ++closes; }, true);
    tools.show();
    QApplication::processEvents();
    EXPECT_FALSE(tools.button("Close"));
    QTest::mouseClick(tools.button("End VPN"), Qt::LeftButton);
    EXPECT_EQ(closes, 2);
}

TEST_F(Panels, SessionHealthAsksWhenShownAndOnRefresh) {
    SessionHealthPanel panel(viewer, {});
    EXPECT_EQ(panel.texts(), (QStringList{"123 456 789", "Asking the computer…"}));
    panel.show();
    QApplication::processEvents();
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"health"});
    viewer->remote.health = Json{{"diskFree", 5000000000}, {"diskTotal", 100000000000}};
    viewer->onChange("health");
    EXPECT_EQ(panel.texts().size(), 3);  // the name, the disk row's title and value
    QTest::mouseClick(panel.button("Refresh"), Qt::LeftButton);
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"health"});
}

TEST_F(Panels, ReportedHealthShowsProgressOrAgeAndTheProblem) {
    int refreshes = 0;
    ReportedHealthPanel panel({"Desk", std::nullopt, std::string("Asking the server…"), std::string("offline"),
                               std::string("3 days ago"), [&] { ++refreshes; }},
                              {});
    EXPECT_EQ(panel.texts(), (QStringList{"Desk", "Asking the server…", "Not refreshed: offline"}));
    EXPECT_FALSE(panel.button("Refresh")->isEnabled());
    panel.update({"Desk", std::nullopt, std::nullopt, std::nullopt, std::string("3 days ago"), [&] { ++refreshes; }});
    EXPECT_EQ(panel.texts(), (QStringList{"Desk", "3 days ago"}));
    QTest::mouseClick(panel.button("Refresh"), Qt::LeftButton);
    EXPECT_EQ(refreshes, 1);
}

TEST_F(Panels, ToolWindowsOfTheSession) {
    ui::SessionWindow window(false, InputSink{[](Json) {}, [](Json) {}, {}, {}});
    auto hooks = std::make_shared<SessionWindowHooks>(viewer);
    hooks->attach(window, nullptr);
    int made = 0;
    hooks->tunnelsSheet = [&](std::weak_ptr<ViewerController>, std::function<void()> close, QWidget* parent) {
        ++made;
        auto* b = new QPushButton("Done", parent);
        QObject::connect(b, &QPushButton::clicked, b, [close] { close(); });
        return b;
    };
    hooks->presentSheet(ToolbarSheet::tunnels);
    hooks->presentSheet(ToolbarSheet::tunnels);  // one window per session
    EXPECT_EQ(made, 1);
    auto* tool = window.findChild<QWidget*>("tunnels");
    ASSERT_TRUE(tool);
    EXPECT_TRUE(tool->isVisible());
    QTest::mouseClick(tool->findChild<QPushButton*>(), Qt::LeftButton);
    EXPECT_FALSE(tool->isVisible());

    hooks->openVPNPanel();
    auto* vpn = window.findChild<QWidget*>("vpn");
    ASSERT_TRUE(vpn);
    EXPECT_TRUE(vpn->findChild<SessionVPNPanel*>("vpnPanel"));
    EXPECT_EQ(viewer->vpn.state.kind, VPNState::Kind::starting);
}

// The window's hooks join the view's shortcuts and swipes to the session's settings, and the close that
// keeps a session for its tools to the tools' registry.
TEST_F(Panels, TheWindowFollowsTheSessionsSettingsAndTools) {
    ui::SessionWindow window(false, InputSink{[](Json) {}, [](Json) {}, {}, {}});
    auto hooks = std::make_shared<SessionWindowHooks>(viewer);
    hooks->attach(window, nullptr);
    auto& screen = window.screenView();
    (void)defaults.remove("transmitShortcuts");
    EXPECT_TRUE(screen.transmitShortcuts());
    (void)defaults.set("transmitShortcuts", false);
    EXPECT_FALSE(screen.transmitShortcuts());
    (void)defaults.remove("trackpadSwipes");
    EXPECT_FALSE(screen.swipesGoRemote());  // only in full screen
    (void)defaults.set("trackpadSwipes", "always");
    EXPECT_TRUE(screen.swipesGoRemote());
    (void)defaults.remove("trackpadSwipes");
    input->taken();
    screen.onSpaceAction("left");
    EXPECT_FALSE(input->taken().empty());
    EXPECT_TRUE(SessionToolWindow::makePanel());

    EXPECT_FALSE(window.hasOpenTools());
    SessionTools::shared().toolOpened(*viewer, "vpn");
    EXPECT_TRUE(window.hasOpenTools());
    window.show();
    window.close();  // hidden, not ended: a tool uses the session
    EXPECT_TRUE(viewer->features.hidesWindow);
    EXPECT_NE(viewer->session.phase.kind, ViewerController::Phase::Kind::ended);
    window.show();
    EXPECT_FALSE(viewer->features.hidesWindow);
    SessionTools::shared().toolClosed(*viewer, "vpn");
    EXPECT_NE(viewer->session.phase.kind, ViewerController::Phase::Kind::ended);  // its window shows
    SessionToolWindow::makePanel() = nullptr;
    SessionToolWindow::makeReportedHealthPanel() = nullptr;
}

// Remote files dragged out of the view: one question per press, the host's own drag ended, the local
// drag started with the files, and no left release sent afterwards.
TEST_F(Panels, RemoteFilesAreDraggedOut) {
    std::vector<Json> clicks;
    ui::SessionWindow window(false, InputSink{[&](Json m) { clicks.push_back(std::move(m)); }, [](Json) {}, {}, {}});
    auto hooks = std::make_shared<SessionWindowHooks>(viewer);
    hooks->attach(window, nullptr);
    auto& screen = window.screenView();
    std::vector<RemoteDragFile> dragged;
    screen.startLocalDrag = [&](const std::vector<RemoteDragFile>& files) { dragged = files; };
    viewer->services.otherMessages = std::make_shared<ViewerMessages>();
    window.resize(900, 600);
    window.show();
    QApplication::processEvents();
    const QPoint in = screen.rect().center(), out(screen.width() + 40, 10);
    auto moveTo = [&](QPoint p) {
        QMouseEvent e(QEvent::MouseMove, p, screen.mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&screen, &e);
    };
    input->taken();
    QTest::mousePress(&screen, Qt::LeftButton, {}, in);
    moveTo(out);
    moveTo(out);
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"drag-query"});
    viewer->handleChannelMessage({{"t", "drag-files"}, {"items", {{{"path", "/Users/ann/a.pdf"}, {"dir", false}}, {{"path", ".."}}}}});
    moveTo(out);
    EXPECT_EQ(sentTypes(), std::vector<std::string>{"drag-cancel"});
    ASSERT_EQ(dragged.size(), 1u);
    EXPECT_EQ(dragged[0].path, "/Users/ann/a.pdf");
    clicks.clear();
    QTest::mouseRelease(&screen, Qt::LeftButton, {}, out);
    for (const auto& m : clicks) EXPECT_NE(m.value("t", ""), "mu");

    // Without the files right nothing is asked.
    viewer->session.remotePermissions["files"] = false;
    QTest::mousePress(&screen, Qt::LeftButton, {}, in);
    moveTo(out);
    EXPECT_TRUE(sentTypes().empty());
    QTest::mouseRelease(&screen, Qt::LeftButton, {}, out);
}

}  // namespace
}  // namespace kn::test
