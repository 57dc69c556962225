// The toolbar and the status card in a real session window on the offscreen platform, driven by
// clicks and menu actions, against a viewer on fakes.

// The fakes name a field "signals": they come before Qt defines that word.
#include "viewer/viewer_test_fixture.h"

#include "viewer/ui/session_toolbar.h"

#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "picture/ui/video_view.h"
#include "viewer/toolbar/toolbar_fakes.h"
#include "viewer/ui/connection_status_view.h"
#include "viewer/ui/session_chrome.h"
#include "viewer/ui/session_window.h"
#include "viewer/ui/toolbar_menu_view.h"
#include "viewer/ui/toolbar_symbols.h"

namespace kn::test {
namespace {

using Kind = ViewerController::Phase::Kind;

struct Window : ::testing::Test, ViewerParts {
    std::shared_ptr<fakes::ToolbarCalls> hooks = std::make_shared<fakes::ToolbarCalls>();
    std::unique_ptr<SessionWindow> window;
    SessionChrome chrome;
    void SetUp() override {
        (void)defaults.remove("sessionToolbarStyle");
        make();
        window = std::make_unique<SessionWindow>(false, InputSink{[](Json) {}, [](Json) {}, {}, {}});
        chrome = addSessionChrome(*window, viewer, hooks);
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override { window->screenView().videoView().model().clear(); }
    std::vector<Json> sent() {
        std::vector<Json> out;
        for (const auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
    // Opens the part's menu as a click would fill it, and finds the action.
    QAction* action(ToolbarPart part, const QString& title) {
        QMenu* menu = chrome.toolbar->menu(part);
        emit menu->aboutToShow();
        std::function<QAction*(QMenu*)> find = [&](QMenu* m) -> QAction* {
            for (auto* a : m->actions()) {
                if (a->text() == title) return a;
                if (a->menu())
                    if (auto* inner = find(a->menu())) return inner;
            }
            return nullptr;
        };
        return find(menu);
    }
};

TEST_F(Window, ToolbarFollowsTheStyleSetting) {
    auto* session = chrome.toolbar->button(ToolbarPart::session);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(session->icon().isNull());
    struct Row {
        const char* value;
        Qt::ToolButtonStyle style;
    } rows[] = {{"text", Qt::ToolButtonTextOnly}, {"both", Qt::ToolButtonTextUnderIcon}, {"Both", Qt::ToolButtonIconOnly}};
    for (const auto& r : rows) {
        (void)defaults.set("sessionToolbarStyle", r.value);
        chrome.toolbar->refresh();
        EXPECT_EQ(session->toolButtonStyle(), r.style) << r.value;
    }
    EXPECT_EQ(chrome.toolbar->button(ToolbarPart::display)->toolTip(), "Quality, colors and view");
    EXPECT_TRUE(window->findChild<QToolBar*>("sessionToolbar"));
}

TEST_F(Window, MenuActionsReachTheHostAndTheLabelFollows) {
    connected();
    auto* privacy = action(ToolbarPart::session, "Privacy Mode: Customer's Monitor Turns Black");
    ASSERT_TRUE(privacy);
    EXPECT_TRUE(privacy->isCheckable());
    privacy->trigger();
    QApplication::processEvents();
    EXPECT_EQ(sent().back(), (Json{{"t", "privacy-mode"}, {"on", true}}));
    EXPECT_EQ(chrome.toolbar->button(ToolbarPart::session)->text(), "Privacy Mode");

    auto* alt = action(ToolbarPart::keys, "Alt + Tab");
    ASSERT_TRUE(alt);
    alt->trigger();
    EXPECT_EQ(sent().size(), 3u);

    // An inline choice is one exclusive group with the bound value checked.
    auto* best = action(ToolbarPart::display, "Best quality");
    ASSERT_TRUE(best && best->actionGroup());
    EXPECT_TRUE(best->actionGroup()->isExclusive());
    EXPECT_TRUE(best->isChecked());
    auto* low = action(ToolbarPart::display, "Lowest latency");
    low->trigger();
    EXPECT_EQ(sent().back(), (Json{{"t", "quality"}, {"mode", "speed"}}));
    EXPECT_TRUE(action(ToolbarPart::display, "Lowest latency")->isChecked());
    auto* note = action(ToolbarPart::display, "Show one monitor to change its resolution");
    ASSERT_TRUE(note);
    EXPECT_FALSE(note->isEnabled());
}

TEST_F(Window, NamesFromElsewhereMakeNoMnemonics) {
    QMenu menu;
    fillMenu(menu, {MenuItem::button("Smith & Sons", [] {})});
    EXPECT_EQ(menu.actions().front()->text(), "Smith && Sons");
}

TEST_F(Window, StatusCardFollowsThePhase) {
    auto* card = chrome.status;
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->titleLabel()->text(), "Connecting…");
    EXPECT_EQ(card->geometry(), window->screenView().rect());
    connected();
    EXPECT_FALSE(card->isVisible());

    std::vector<std::string> passwords;
    int reconnects = 0;
    card->model().connectWithPassword = [&](const std::string& p) { passwords.push_back(p); };
    card->model().reconnect = [&] { ++reconnects; };
    viewer->setPhase(ViewerController::Phase::ended("The remote user ended the session."));
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->detailLabel()->text(), "The remote user ended the session.");
    ASSERT_TRUE(card->button("Reconnect"));
    QTest::mouseClick(card->button("Reconnect"), Qt::LeftButton);
    EXPECT_EQ(reconnects, 1);

    viewer->connect.needsPassword = true;
    card->refresh();
    auto* connect = card->button("Connect");
    ASSERT_TRUE(connect);
    EXPECT_FALSE(connect->isEnabled());
    QTest::keyClicks(card->endedPassword(), "pw&1");
    EXPECT_TRUE(connect->isEnabled());
    QTest::mouseClick(connect, Qt::LeftButton);
    EXPECT_EQ(passwords, (std::vector<std::string>{"pw&1"}));
    EXPECT_TRUE(card->endedPassword()->text().isEmpty());

    QTest::mouseClick(card->button("Close"), Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
}

TEST(ToolbarSymbols, TintingPaintsTheAskedColourOverTheShape) {
    const QColor orange(255, 149, 0);
    for (const char* name : {"bolt", "eye.slash.fill", "keyboard", "no.such.symbol"}) {
        QImage image = paletteSymbolImage(name, orange, 32);
        ASSERT_EQ(image.size(), QSize(32, 32));
        int opaque = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() < 255) continue;
                ++opaque;
                EXPECT_EQ(c.rgb(), orange.rgb()) << name;
            }
        EXPECT_GT(opaque, 20) << name;
    }
    EXPECT_EQ(symbolFallback("no.such.symbol"), "questionmark.circle");
}

}  // namespace
}  // namespace kn::test
