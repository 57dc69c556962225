// The toolbar and the status card in a real session window on the offscreen platform, driven by
// clicks and menu actions, against a viewer on fakes.

// The fakes name a field "signals": they come before Qt defines that word.
#include "viewer/viewer_test_fixture.h"

#include "viewer/ui/session_toolbar.h"

#include <QActionGroup>
#include <QClipboard>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QToolButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "picture/codec/decoder/shared_surface.h"
#include "picture/ui/video_view.h"
#include "viewer/ui/annotation_canvas.h"
#include "viewer/toolbar/toolbar_fakes.h"
#include "viewer/ui/connection_status_view.h"
#include "viewer/ui/session_chrome.h"
#include "viewer/ui/session_hooks.h"
#include "viewer/ui/session_sheets_view.h"
#include "viewer/ui/system_info_view.h"
#include "viewer/ui/session_overlays.h"
#include "viewer/ui/session_window.h"
#include "viewer/ui/stats_card_view.h"
#include "viewer/ui/toolbar_menu_view.h"
#include "viewer/ui/toolbar_symbols.h"

namespace kn::test {
namespace {

using Kind = ViewerController::Phase::Kind;

struct Window : ::testing::Test, ViewerParts {
    std::shared_ptr<fakes::ToolbarCalls> hooks = std::make_shared<fakes::ToolbarCalls>();
    std::unique_ptr<ui::SessionWindow> window;
    SessionChrome chrome;
    void SetUp() override {
        (void)defaults.remove("sessionToolbarStyle");
        make();
        window = std::make_unique<ui::SessionWindow>(false, InputSink{[](Json) {}, [](Json) {}, {}, {}});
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
        Q_EMIT menu->aboutToShow();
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
    // A change of the setting made elsewhere reaches the toolbar by itself.
    (void)defaults.set("sessionToolbarStyle", "text");
    QApplication::processEvents();
    EXPECT_EQ(session->toolButtonStyle(), Qt::ToolButtonTextOnly);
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

TEST_F(Window, RebuildingAMenuKeepsOneSetOfSubmenus) {
    QMenu menu;
    const Menu items = {MenuItem::submenu("Resolution", {MenuItem::choice("r", "1440 × 900", true, [] {}),
                                                         MenuItem::choice("r", "1920 × 1080", false, [] {})})};
    for (int i = 0; i < 5; ++i) {
        fillMenu(menu, items);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly).size(), 1);
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions().front()->menu()->actions().size(), 2);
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

TEST_F(Window, UnlockBarAndNoticeOverThePicture) {
    connected();
    auto* bar = chrome.unlockBar;
    EXPECT_FALSE(bar->isVisible());
    viewer->shown.authPrompt = "lock";
    viewer->setNotice("Sending 2 items… (progress under Files)");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->textLabel()->text(), "123 456 789 is locked.");
    EXPECT_EQ(bar->typeButton()->text(), "Type Password…");
    QTest::mouseClick(bar->typeButton(), Qt::LeftButton);
    EXPECT_EQ(hooks->calls.back(), "askAndTypeRemotePassword");
    QTest::mouseClick(bar->hideButton(), Qt::LeftButton);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(chrome.notice->isVisible());
    EXPECT_EQ(chrome.notice->textLabel()->text(), "Sending 2 items… (progress under Files)");
    EXPECT_TRUE(chrome.notice->testAttribute(Qt::WA_TransparentForMouseEvents));
    viewer->setNotice(std::nullopt);
    EXPECT_FALSE(chrome.notice->isVisible());
}

TEST_F(Window, MonitorPickerAndPanel) {
    ASSERT_TRUE(viewer->takeDisplays(Json::parse(R"([{"id":"7","name":"Built-in","x":0,"y":0,"w":1440,"h":900},
                                                    {"id":"9","x":1440,"y":0,"w":1920,"h":1080}])"),
                                     "9"));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the buttons of before
    auto buttons = chrome.monitors->findChildren<QToolButton*>();
    QStringList texts;
    for (auto* b : buttons)
        if (b->isCheckable()) texts << b->text() + (b->isChecked() ? "*" : "");
    EXPECT_EQ(texts, (QStringList{"1", "2*", "▭▭"}));
    auto* panel = chrome.monitors->openPanel();
    ASSERT_TRUE(panel);
    QPushButton* all = nullptr;
    QPushButton* link = nullptr;
    for (auto* b : panel->findChildren<QPushButton*>()) {
        if (b->text() == "All monitors in one view") all = b;
        if (b->text() == "Copy Link to This Monitor") link = b;
    }
    ASSERT_TRUE(all && link);
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "kestrelon://connect/123456789?monitor=2");
    panel = chrome.monitors->openPanel();
    auto* map = panel->findChild<QWidget*>("monitorMap");
    ASSERT_TRUE(map);
    // The first monitor's tile sits left of the middle.
    (void)sent();
    QTest::mouseClick(map, Qt::LeftButton, {}, QPoint(70, 75));
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "display"}, {"id", "7"}}}));
    EXPECT_EQ(viewer->view.currentDisplay, "7");
}

TEST_F(Window, SecurityBadgeAndDrawingItem) {
    auto* lock = chrome.toolbar->securityButton();
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->toolTip(), QString::fromStdString(PeerVerification::label(PeerVerification::checking())));
    viewer->security.securityCode = "482 913";
    viewer->setVerification(PeerVerification::unverified("browser"));
    chrome.toolbar->refresh();
    // Only an unverified host turns the lock orange.
    const QImage icon = lock->icon().pixmap(24, 24).toImage();
    bool orange = false;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x)
            if (icon.pixelColor(x, y).alpha() == 255 && icon.pixelColor(x, y).rgb() == QColor(255, 149, 0).rgb()) orange = true;
    EXPECT_TRUE(orange);
    auto* popover = chrome.toolbar->openSecurityPopover();
    ASSERT_TRUE(popover);
    auto* code = popover->findChild<QLabel*>("securityCode");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->text(), "482 913");
    EXPECT_TRUE(code->textInteractionFlags() & Qt::TextSelectableByMouse);
    popover->close();

    EXPECT_FALSE(chrome.toolbar->drawingButton()->isVisible());
    viewer->shown.annotating = true;
    viewer->shown.annotationColor = "#34c759";
    chrome.toolbar->refresh();
    QApplication::processEvents();  // the toolbar lays its items out later
    EXPECT_TRUE(chrome.toolbar->drawingButton()->isVisible());
}

TEST_F(Window, PrivacyNoticeCoversThePictureOnlyWhileConnected) {
    auto* notice = chrome.privacy;
    ASSERT_TRUE(notice);
    viewer->remote.remoteHidden = true;
    viewer->onChange("remoteHidden");
    EXPECT_FALSE(notice->isVisible());  // still connecting
    connected();
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->geometry(), window->screenView().rect());
    const QPoint offset = notice->card()->geometry().center() - notice->rect().center();
    EXPECT_LE(offset.manhattanLength(), 2);
    QStringList texts;
    for (auto* l : notice->findChildren<QLabel*>())
        if (!l->text().isEmpty()) texts << l->text();
    EXPECT_EQ(texts, (QStringList{"Screen hidden", "The remote user is entering private information.\n"
                                                    "Mouse and keyboard are paused until they show the screen again."}));
    viewer->remote.remoteHidden = false;
    viewer->onChange("remoteHidden");
    EXPECT_FALSE(notice->isVisible());
}

TEST_F(Window, HealthBadgeOnlyWhileAValueNeedsAttention) {
    auto* badge = chrome.toolbar->healthButton();
    auto colourOf = [&] {
        const QImage icon = badge->icon().pixmap(24, 24).toImage();
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                if (icon.pixelColor(x, y).alpha() == 255) return icon.pixelColor(x, y).rgb();
        return QColor(Qt::transparent).rgb();
    };
    auto report = [&](Json values) {
        viewer->remote.health = std::move(values);
        viewer->onChange("health");
        QApplication::processEvents();
    };
    EXPECT_FALSE(badge->isVisible());
    report({{"pressure", 1}, {"backupOn", false}});
    EXPECT_FALSE(badge->isVisible());
    report({{"pressure", 2}});
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(colourOf(), QColor(255, 149, 0).rgb());
    report({{"pressure", 4}});
    EXPECT_EQ(colourOf(), QColor(255, 59, 48).rgb());
    QTest::mouseClick(badge, Qt::LeftButton);
    auto* popover = chrome.toolbar->findChild<QWidget*>("healthPopover");
    ASSERT_TRUE(popover);
    QStringList texts;
    for (auto* l : popover->findChildren<QLabel*>())
        if (!l->text().isEmpty()) texts << l->text();
    EXPECT_EQ(texts, (QStringList{"Memory", "Pressure critical"}));
    EXPECT_EQ(fx.notes->counted["healthOpened"], 1);
    report({{"pressure", 1}});
    EXPECT_FALSE(badge->isVisible());
}

TEST_F(Window, ChatCountAndNotesDot) {
    auto redPixels = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).rgb() == QColor(255, 59, 48).rgb() && image.pixelColor(x, y).alpha() == 255) ++n;
        return n;
    };
    EXPECT_EQ(redPixels(badgedSymbolImage("bubble.left", Qt::black, 32, 0, false)), 0);
    EXPECT_GT(redPixels(badgedSymbolImage("bubble.left.fill", Qt::black, 32, 3, false)), 20);
    hooks->unread = 3;
    hooks->notes = true;
    chrome.toolbar->refresh();
    EXPECT_GT(redPixels(chrome.toolbar->button(ToolbarPart::chat)->icon().pixmap(32, 32).toImage()), 20);
    viewer->session.remotePermissions["files"] = false;
    chrome.toolbar->refresh();
    EXPECT_FALSE(chrome.toolbar->button(ToolbarPart::files)->isEnabled());
    QTest::mouseClick(chrome.toolbar->button(ToolbarPart::newTab), Qt::LeftButton);
    EXPECT_EQ(hooks->calls.back(), "newTab");
}

TEST_F(Window, StatisticsCardShowsTheFiguresAndMovesByDragging) {
    auto* card = chrome.stats;
    EXPECT_FALSE(card->isVisible());
    card->show();
    EXPECT_TRUE(card->figures()->text().isEmpty());  // before the first reading
    viewer->rtc.stats.route = "direct, and a much longer route than the card's minimum width";
    viewer->rtc.stats.rttMs = 12;
    viewer->onChange("stats");
    EXPECT_EQ(card->figures()->text().toStdString(), viewer->rtc.stats.text());
    EXPECT_GE(card->width(), 250);
    EXPECT_GT(card->width(), card->figures()->fontMetrics().horizontalAdvance("direct, and a much longer route"));
    EXPECT_EQ(card->closeOpacity(), 0.5);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(card, &enter);
    EXPECT_EQ(card->closeOpacity(), 1.0);
    const QPoint before = card->pos();
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(20, 60));
    QMouseEvent small(QEvent::MouseMove, QPointF(21, 60), card->mapToGlobal(QPointF(21, 60)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(card, &small);
    EXPECT_EQ(card->pos(), before);
    QMouseEvent far(QEvent::MouseMove, QPointF(50, 80), card->mapToGlobal(QPointF(50, 80)), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(card, &far);
    EXPECT_EQ(card->pos(), before + QPoint(30, 20));
}

// The window a session runs in: the toolbar with the window's own hooks, so every item reaches the
// real controller and the window's parts.
struct SessionWindowWithItsHooks : ::testing::Test, ViewerParts {
    std::shared_ptr<SessionWindowHooks> hooks;
    std::unique_ptr<ui::SessionWindow> window;
    SessionChrome chrome;
    std::vector<std::string> prompts;
    std::optional<std::string> typed;
    void SetUp() override {
        (void)defaults.remove("sessionToolbarStyle");
        make();
        hooks = std::make_shared<SessionWindowHooks>(viewer);
        hooks->passwordPrompt = [this](const std::string& title, const std::string& label) {
            prompts.push_back(title + ": " + label);
            return typed;
        };
        hooks->question = [](const ToolbarQuestion&) { return 0; };
        window = std::make_unique<ui::SessionWindow>(false, InputSink{[](Json) {}, [](Json) {}, {}, {}});
        chrome = addSessionChrome(*window, viewer, hooks);
        window->show();
        QApplication::processEvents();
        connected();
        (void)sent();
    }
    void TearDown() override { window->screenView().videoView().model().clear(); }
    void setInfo() {
        RemoteInfo info;
        info.computer = "Desk";
        info.details["platform"] = JSONValue(std::string("mac"));
        viewer->session.remoteInfo = info;
    }
    std::vector<Json> sent() {
        std::vector<Json> out;
        for (const auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
    QAction* action(ToolbarPart part, const QString& title) {
        QMenu* menu = chrome.toolbar->menu(part);
        Q_EMIT menu->aboutToShow();
        std::function<QAction*(QMenu*)> find = [&](QMenu* m) -> QAction* {
            for (auto* a : m->actions()) {
                if (a->text() == title) return a;
                if (a->menu()) {
                    Q_EMIT a->menu()->aboutToShow();
                    if (auto* inner = find(a->menu())) return inner;
                }
            }
            return nullptr;
        };
        return find(menu);
    }
};

TEST_F(SessionWindowWithItsHooks, EveryMenuReachesTheController) {
    struct Row {
        ToolbarPart part;
        const char* title;
        std::vector<Json> messages;
    } rows[] = {
        {ToolbarPart::keys, "Cmd + Space",
         {{{"t", "key"}, {"code", "Space"}, {"down", true}, {"mods", {{"shift", false}, {"control", false}, {"alt", false}, {"meta", true}}}},
          {{"t", "key"}, {"code", "Space"}, {"down", false}, {"mods", {{"shift", false}, {"control", false}, {"alt", false}, {"meta", true}}}},
          {{"t", "mods"}, {"mods", {{"shift", false}, {"control", false}, {"alt", false}, {"meta", false}}}}}},
        {ToolbarPart::display, "16 colors", {{{"t", "color"}, {"mode", "16"}}}},
        {ToolbarPart::display, "Balanced", {{{"t", "quality"}, {"mode", "balanced"}}}},
        {ToolbarPart::display, "Hide Wallpaper", {{{"t", "hide-wallpaper"}, {"on", true}}}},
        {ToolbarPart::session, "Get Diagnostics from Remote Mac", {{{"t", "diag-request"}}}},
        {ToolbarPart::session, "Restart Remote Mac…", {{{"t", "restart"}}}},
        {ToolbarPart::session, "Block Customer's Keyboard and Mouse", {{{"t", "block-input"}, {"on", true}}}},
    };
    for (const auto& r : rows) {
        auto* a = action(r.part, r.title);
        ASSERT_TRUE(a) << r.title;
        a->trigger();
        QApplication::processEvents();
        EXPECT_EQ(sent(), r.messages) << r.title;
    }
    auto* sound = action(ToolbarPart::sound, "Hear the Remote Computer's Sound");
    ASSERT_TRUE(sound);
    sound->trigger();
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["t"], "audio");
    action(ToolbarPart::connection, "KestrelonRTC")->trigger();
    EXPECT_TRUE(viewer->own.ownWanted);
    EXPECT_EQ(chrome.toolbar->button(ToolbarPart::connection)->toolTip(), "Connection");
}

TEST_F(SessionWindowWithItsHooks, ViewModeZoomAndStatisticsBelongToTheWindow) {
    auto& layout = window->screenView().screenLayout();
    action(ToolbarPart::display, "Fill window (no black bars)")->trigger();
    EXPECT_EQ(viewer->view.viewMode, ViewerController::ViewMode::fill);
    EXPECT_EQ(layout.mode, ViewMode::fill);
    action(ToolbarPart::display, "Original size")->trigger();
    EXPECT_EQ(layout.mode, ViewMode::original);
    action(ToolbarPart::display, "Zoom In    Ctrl+Super+=")->trigger();
    EXPECT_EQ(viewer->view.zoom, window->screenView().zoom());
    // The view's zoom is the viewer's, and the menu names it.
    window->screenView().onZoomChange(1.5);
    EXPECT_EQ(viewer->view.zoom, 1.5);
    auto* original = action(ToolbarPart::display, "Original size (150 %)");
    ASSERT_TRUE(original);
    EXPECT_TRUE(original->isChecked());

    auto* stats = action(ToolbarPart::display, "Show Connection Statistics");
    ASSERT_TRUE(stats && stats->isCheckable());
    EXPECT_FALSE(stats->isChecked());
    stats->trigger();
    EXPECT_TRUE(chrome.stats->isVisible());
    EXPECT_TRUE(action(ToolbarPart::display, "Show Connection Statistics")->isChecked());
    action(ToolbarPart::display, "Show Connection Statistics")->trigger();
    EXPECT_FALSE(chrome.stats->isVisible());
}

// Drawing from the Tools menu: the view draws with the viewer's tool, the strokes reach the host and
// the viewer's model, the dragged shape shows over the picture only here, and the eraser removes one.
TEST_F(SessionWindowWithItsHooks, DrawingReachesTheHostAndShowsOverThePicture) {
    auto& screen = window->screenView();
    auto surface = SharedSurface::make(160, 100, {});
    for (int y = 0; y < 100; ++y) std::fill_n(surface->row(y), 160, 0xFF000000u);
    screen.videoView().model().showCodecPicture(surface, true, std::nullopt, 160, 100);
    QApplication::processEvents();
    const QRect r = screen.pictureRectOnWidget();
    ASSERT_GT(r.width(), 100);

    action(ToolbarPart::tools, "Rectangle")->trigger();
    EXPECT_TRUE(screen.annotating);
    EXPECT_EQ(screen.annotationTool, "rectangle");
    const QPoint a = r.topLeft() + QPoint(r.width() / 4, r.height() / 4), b = r.center();
    auto drag = [&](QPoint to) {
        QMouseEvent move(QEvent::MouseMove, to, screen.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&screen, &move);
    };
    auto redAt = [&](QPoint p) { return screen.annotationCanvas().grab().toImage().pixelColor(p).red() > 200; };
    QTest::mousePress(&screen, Qt::LeftButton, {}, a);
    drag(b);
    // The shape under way shows here, and nothing went to the host yet.
    ASSERT_TRUE(viewer->drawing.annotations.preview);
    EXPECT_TRUE(redAt(QPoint((a.x() + b.x()) / 2, a.y())));
    EXPECT_TRUE(sent().empty());
    QTest::mouseRelease(&screen, Qt::LeftButton, {}, b);
    EXPECT_FALSE(viewer->drawing.annotations.preview);
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["t"], "draw");
    EXPECT_EQ(got[0]["pts"].size(), 5u);
    EXPECT_EQ(got[0]["color"], "#ff3b30");
    EXPECT_NEAR(got[0]["pts"][0][0].get<double>(), 0.25, 0.01);
    ASSERT_EQ(viewer->drawing.annotations.strokes().size(), 1u);
    EXPECT_TRUE(redAt(QPoint((a.x() + b.x()) / 2, a.y())));
    EXPECT_FALSE(redAt(QPoint((a.x() + b.x()) / 2, (a.y() + b.y()) / 2)));

    // The eraser hits the rectangle's edge; the next stroke drawn with the pen comes point by point.
    action(ToolbarPart::tools, "Eraser")->trigger();
    QTest::mouseClick(&screen, Qt::LeftButton, {}, QPoint(a.x() + 5, a.y() + 3));
    got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["t"], "draw-remove");
    EXPECT_TRUE(viewer->drawing.annotations.strokes().empty());
    EXPECT_FALSE(redAt(QPoint((a.x() + b.x()) / 2, a.y())));
    action(ToolbarPart::tools, "Pen")->trigger();
    QTest::mousePress(&screen, Qt::LeftButton, {}, a);
    drag(b);
    QTest::mouseRelease(&screen, Qt::LeftButton, {}, b);
    got = sent();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]["id"], got[2]["id"]);
    EXPECT_EQ(got[2]["end"], true);
    EXPECT_TRUE(redAt(b));

    // The Tools menu's removal items work on the strokes drawn.
    EXPECT_EQ(viewer->shown.strokeCount, 1u);
    auto* removeLast = action(ToolbarPart::tools, "Remove Last Drawing");
    ASSERT_TRUE(removeLast && removeLast->isEnabled());
    removeLast->trigger();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "draw-remove"}, {"ids", {got[0]["id"]}}}}));
    EXPECT_EQ(viewer->shown.strokeCount, 0u);
    EXPECT_FALSE(action(ToolbarPart::tools, "Clear Drawings")->isEnabled());
}

// The remote computer asks for a two-factor code: one sheet on the window, and its answer goes back.
TEST_F(SessionWindowWithItsHooks, TwoFactorCodeIsAskedOnTheWindow) {
    std::vector<std::string> asked;
    hooks->askTwoFactor = [&](const std::string& prompt) -> std::optional<std::string> {
        asked.push_back(prompt);
        return "123 456";
    };
    viewer->connect.twoFactorPrompt = "Enter the code from the authenticator app.";
    viewer->onChange("twoFactorPrompt");
    viewer->onChange("twoFactorPrompt");  // told twice, asked once
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(asked, (std::vector<std::string>{"Enter the code from the authenticator app."}));
    EXPECT_EQ(viewer->connect.twoFactorCode, "123456");
    EXPECT_FALSE(viewer->connect.twoFactorPrompt);
}

// A quick note needs the session log's entry; it goes there with the notice of what became of it. The
// colour test keeps one window and starts a test on every request.
TEST_F(SessionWindowWithItsHooks, QuickNoteAndColourTest) {
    std::vector<std::string> noted;
    hooks->sessionLogNote = [&](const std::string& id, const std::string& text, bool task) {
        noted.push_back(id + ": " + text + (task ? " (task)" : ""));
    };
    hooks->quickNote();
    EXPECT_EQ(viewer->session.notice, "Notes are kept in the session log, which is off for support you give: Settings → Access.");
    EXPECT_FALSE(window->findChild<QuickNoteView*>());

    viewer->book.logID = "entry-7";
    hooks->quickNote();
    auto* sheet = window->findChild<QuickNoteView*>();
    ASSERT_TRUE(sheet);
    hooks->quickNote();  // a second one while the sheet shows is ignored
    EXPECT_EQ(window->findChildren<QuickNoteView*>().size(), 1);
    QTest::keyClicks(sheet->field(), "Printer fixed");
    QTest::keyClick(sheet->field(), Qt::Key_Return);
    EXPECT_EQ(noted, (std::vector<std::string>{"entry-7: Printer fixed"}));
    EXPECT_EQ(viewer->session.notice, "Noted in the session log.");
    EXPECT_EQ(fx.notes->counted["quick_note"], 3);

    std::map<SessionWindowHooks::SideWindow, int> made;
    hooks->makeSideWindow = [&](SessionWindowHooks::SideWindow kind, std::weak_ptr<ViewerController>, QWidget* parent) -> QWidget* {
        ++made[kind];
        // The chat's owner is not part of this test: none is made.
        return kind == SessionWindowHooks::SideWindow::chat ? nullptr : new QWidget(parent, Qt::Tool);
    };
    (void)sent();
    hooks->openColorTest();
    hooks->openColorTest();
    EXPECT_EQ(made[SessionWindowHooks::SideWindow::colorTest], 1);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "color-test"}, {"on", true}}, {{"t", "color-test"}, {"on", true}}}));

    // Notes toggle; the terminal is counted once and comes forward again; the session window's own side
    // windows go when it hides for tools, the notes stay.
    hooks->openNotes();
    auto* notes = hooks->sideWindow(SessionWindowHooks::SideWindow::notes);
    ASSERT_TRUE(notes);
    EXPECT_TRUE(notes->isVisible());
    EXPECT_EQ(notes->parentWidget(), nullptr);
    hooks->openNotes();
    EXPECT_FALSE(notes->isVisible());
    hooks->openTerminal();
    hooks->openTerminal();
    EXPECT_EQ(made[SessionWindowHooks::SideWindow::terminal], 1);
    EXPECT_EQ(fx.notes->counted["terminal_in_session"], 1);
    hooks->openChat();
    hooks->openChat();
    EXPECT_EQ(made[SessionWindowHooks::SideWindow::chat], 2);  // nothing kept, asked again
    std::vector<std::string> sounds;
    hooks->playSound = [&](const std::string& name) { sounds.push_back(name); };
    hooks->chatMessageArrived();
    EXPECT_EQ(sounds, (std::vector<std::string>{"Ping"}));

    // Saving the computer from the notes window: a session without facts makes an entry without a name.
    std::vector<SessionWindowHooks::ComputerEntry> saved;
    std::vector<std::string> keys;
    hooks->saveEntry = [&](const SessionWindowHooks::ComputerEntry& e) { saved.push_back(e); };
    hooks->storeEntryPassword = [&](const std::string& id, const std::vector<std::uint8_t>&) { keys.push_back(id); };
    viewer->session.remoteInfo.reset();
    viewer->session.accessKey = std::vector<std::uint8_t>{1, 2, 3};
    hooks->saveComputer();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "");
    EXPECT_EQ(saved[0].remoteID, viewer->remoteID());
    EXPECT_EQ(keys, (std::vector<std::string>{saved[0].id}));
    EXPECT_EQ(fx.notes->counted["computer_added_session"], 1);
    hooks->openNotes();
    window->onHiddenForTools();
    EXPECT_FALSE(hooks->sideWindow(SessionWindowHooks::SideWindow::colorTest)->isVisible());
    EXPECT_TRUE(notes->isVisible());
    delete notes;
    delete hooks->sideWindow(SessionWindowHooks::SideWindow::terminal);
}

// A print job from the remote computer is queued over the window; its answer goes back to the host and a
// printed job is noted in the session log's entry.
TEST_F(SessionWindowWithItsHooks, PrintJobsAreAnsweredAndNoted) {
    auto printing = std::make_shared<SessionWindowHooks>(viewer);
    std::vector<SessionWindowHooks::PrintJob> queued;
    std::vector<std::string> notes;
    printing->showPrintJob = [&](SessionWindowHooks::PrintJob job, QWidget*) { queued.push_back(std::move(job)); };
    printing->sessionLogAddToNote = [&](const std::string& id, const std::string& line) { notes.push_back(id + ": " + line); };
    ui::SessionWindow other(false, InputSink{[](Json) {}, [](Json) {}, {}, {}});
    (void)addSessionChrome(other, viewer, printing);
    setInfo();
    viewer->book.logID = "entry-9";
    (void)sent();
    viewer->printJobArrived("/tmp/job/report.pdf", "Report");
    viewer->printJobArrived("/tmp/job/memo.pdf", "Memo");
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].from, "Desk");
    EXPECT_EQ(queued[0].peerID, viewer->remoteID());
    queued[0].answer(false, std::nullopt);  // cancelled
    queued[1].answer(true, "Office");
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "print-result"}, {"title", "Report"}, {"printed", false}, {"printer", ""}},
                                         {{"t", "print-result"}, {"title", "Memo"}, {"printed", true}, {"printer", "Office"}}}));
    EXPECT_EQ(notes, (std::vector<std::string>{"entry-9: Printed here from Desk: “Memo”"}));
    other.screenView().videoView().model().clear();
}

// A connected Mac with 0.20.185 gets its saved browser tabs back 2 s after its facts came, once.
TEST_F(SessionWindowWithItsHooks, SavedBrowserTabsReopenOnce) {
    int reopened = 0;
    hooks->hasSavedTabs = [](const std::string&) { return true; };
    hooks->reopenSavedTabs = [&](std::shared_ptr<ViewerController>) { ++reopened; };
    setInfo();
    viewer->session.remoteInfo->details["app_version"] = JSONValue(std::string("0.20.185"));
    viewer->onChange("remoteInfo");
    viewer->onChange("phase");
    const auto until = std::chrono::steady_clock::now() + SessionWindowHooks::kTabsWait + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(reopened, 1);
}

TEST_F(SessionWindowWithItsHooks, PasswordsAreAskedOnTheWindowAndTyped) {
    // The unlock bar's prompt answers the remote computer's password prompt.
    viewer->shown.authPrompt = "lock";
    viewer->setNotice(std::nullopt);
    ASSERT_TRUE(chrome.unlockBar->isVisible());
    typed.reset();
    QTest::mouseClick(chrome.unlockBar->typeButton(), Qt::LeftButton);
    EXPECT_EQ(prompts, (std::vector<std::string>{"Type Password: The password for the prompt on 123 456 789"}));
    EXPECT_TRUE(sent().empty());  // cancelled: nothing goes
    typed = "s3cret";
    QTest::mouseClick(chrome.unlockBar->typeButton(), Qt::LeftButton);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "auth-answer"}, {"s", "s3cret"}}}));
    // The Keys menu's "Type Password…" types the text without Return.
    action(ToolbarPart::keys, "Type Password…")->trigger();
    EXPECT_EQ(prompts.back(), "Type Password: The password to type on 123 456 789");
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "text"}, {"s", "s3cret"}}}));
}

TEST_F(SessionWindowWithItsHooks, ForceQuitSheetListsTheAppsAndSendsThePid) {
    setInfo();
    // The host shows no window of its own: the sheet opens over the session window.
    action(ToolbarPart::keys, "Force Quit Apps… (⌘⌥⎋)")->trigger();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "force-quit-window"}}}));
    viewer->forceQuitAnswered(false);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "apps-request"}}}));
    auto* sheet = window->findChild<ForceQuitSheetView*>("forceQuitSheet");
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(sheet->button("Force Quit")->isEnabled());
    EXPECT_TRUE(sheet->waitingLabel()->text().isEmpty());
    viewer->shown.remoteApps = std::vector<ViewerPublished::RemoteApp>{{41, "Mail", std::nullopt}, {42, "Notes", std::nullopt}};
    viewer->onChange("remoteApps");
    ASSERT_EQ(sheet->list()->count(), 2);
    sheet->list()->item(1)->setSelected(true);
    ASSERT_TRUE(sheet->button("Force Quit")->isEnabled());
    QTest::mouseClick(sheet->button("Force Quit"), Qt::LeftButton);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "force-quit"}, {"pid", 42}}}));
    EXPECT_FALSE(sheet->button("Force Quit")->isEnabled());
    QTest::mouseClick(sheet->button("Refresh"), Qt::LeftButton);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "apps-request"}}}));
    EXPECT_FALSE(viewer->shown.remoteApps);
    QTest::mouseClick(sheet->button("Done"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(window->findChild<ForceQuitSheetView*>("forceQuitSheet"));
}

TEST_F(SessionWindowWithItsHooks, InviteAndQuickNoteSheets) {
    action(ToolbarPart::session, "Invite Colleague…")->trigger();
    auto* invite = window->findChild<InviteColleagueView*>("inviteSheet");
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->findChild<QLabel*>("inviteLink")->text(), "kestrelon://connect/123456789");
    QTest::mouseClick(invite->button("Copy Link"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "kestrelon://connect/123456789");
    QStringList texts;
    for (auto* l : invite->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("Or the ID: 123 456 789"));
    EXPECT_EQ(fx.notes->counted["invite_colleague"], 1);
    invite->close();

    std::vector<std::pair<std::optional<std::string>, bool>> notes;
    auto* note = new QuickNoteView(window.get(), [&](std::optional<std::string> text, bool task) { notes.emplace_back(text, task); });
    note->show();
    QTest::keyClicks(note->field(), "  \t ");
    EXPECT_FALSE(note->addButton()->isEnabled());
    QTest::keyClick(note->field(), Qt::Key_Return);
    EXPECT_TRUE(notes.empty());
    QTest::keyClicks(note->field(), "Printer fixed ");
    note->taskBox()->setChecked(true);
    EXPECT_EQ(note->addButton()->text(), "Add Task");
    EXPECT_EQ(note->field()->placeholderText(), "What is still to be done");
    QTest::keyClick(note->field(), Qt::Key_Return);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, "Printer fixed");
    EXPECT_TRUE(notes[0].second);
}

TEST_F(SessionWindowWithItsHooks, ComputerInfoAsksTheHostAndShowsItsSections) {
    action(ToolbarPart::session, "Computer Info…")->trigger();
    auto got = sent();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["t"], "sysinfo");
    auto* panel = window->findChild<SystemInfoView*>("systemInfo");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->copyButton()->isEnabled());
    viewer->features.systemInfo = std::vector<RemoteInfoSection>{{"Overview", "Computer", {{"Name", "Desk"}}},
                                                                 {"Storage", "Disk", {{"Free", "12 GB"}}}};
    viewer->remote.systemWarnings = {{"warning", "Disk getting full"}};
    viewer->onChange("systemInfo");
    ASSERT_TRUE(panel->copyButton()->isEnabled());
    QStringList texts;
    for (auto* l : panel->findChildren<QLabel*>())
        if (l->isVisibleTo(panel) && !l->text().isEmpty()) texts << l->text();
    EXPECT_TRUE(texts.contains("Disk getting full"));
    EXPECT_TRUE(texts.contains("Desk"));
    EXPECT_FALSE(texts.contains("12 GB"));
    QTest::mouseClick(panel->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), panel->panel().copyText());
    QToolButton* storage = nullptr;
    for (auto* b : panel->findChildren<QToolButton*>())
        if (b->text() == "Storage") storage = b;
    ASSERT_TRUE(storage);
    QTest::mouseClick(storage, Qt::LeftButton);
    EXPECT_EQ(panel->panel().currentTab(), "Storage");
    // A second open reuses the panel and asks again.
    action(ToolbarPart::session, "Computer Info…")->trigger();
    EXPECT_EQ(window->findChildren<QWidget*>("systemInfo").size(), 1);
    EXPECT_EQ(sent().size(), 1u);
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
