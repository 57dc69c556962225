// The toolbar and the cards over the picture as they look: each drawn in a real session window on fakes
// and compared with its reviewed picture in testdata/looks.

// The fakes name a field "signals": they come before Qt defines that word.
#include "viewer/viewer_test_fixture.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include "picture/ui/video_view.h"
#include "testing/looks.h"
#include "viewer/toolbar/toolbar_fakes.h"
#include "viewer/ui/connection_status_view.h"
#include "viewer/ui/session_chrome.h"
#include "viewer/ui/session_overlays.h"
#include "viewer/ui/session_toolbar.h"
#include "viewer/ui/session_window.h"
#include "viewer/ui/stats_card_view.h"
#include "viewer/ui/toolbar_symbols.h"

namespace kn::test {
namespace {

using Kind = ViewerController::Phase::Kind;

#define EXPECT_LOOKS(image, name) EXPECT_EQ(kn::testing::compareWithReference((image), KN_LOOKS_DIR, (name)), "")

struct Looks : ::testing::Test, ViewerParts {
    std::shared_ptr<fakes::ToolbarCalls> hooks = std::make_shared<fakes::ToolbarCalls>();
    std::unique_ptr<ui::SessionWindow> window;
    SessionChrome chrome;
    void SetUp() override {
        (void)defaults.remove("sessionToolbarStyle");
        make();
        RemoteInfo info;
        info.computer = "Desk";
        info.account = "anna";
        info.details["platform"] = JSONValue(std::string("mac"));
        viewer->session.remoteInfo = info;
        viewer->session.remotePermissions = {{"control", true}, {"files", true}, {"sound", true}, {"screenCodec", true}};
        window = std::make_unique<ui::SessionWindow>(false, InputSink{[](Json) {}, [](Json) {}, {}, {}});
        chrome = addSessionChrome(*window, viewer, hooks);
        window->resize(960, 600);
        window->show();
        settle();
    }
    void TearDown() override { window->screenView().videoView().model().clear(); }
    static void settle() {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    QImage shot(QWidget* w, std::initializer_list<const QWidget*> masked = {}) {
        settle();
        return kn::testing::snapshot(*w, masked);
    }
};

TEST_F(Looks, ToolbarInItsThreeLabelStyles) {
    connected();
    for (const char* style : {"icon", "text", "both"}) {
        (void)defaults.set("sessionToolbarStyle", style);
        chrome.toolbar->refresh();
        EXPECT_LOOKS(shot(chrome.toolbar), std::string("toolbar_") + style);
    }
}

TEST_F(Looks, StatusCardInEachPhase) {
    auto* card = chrome.status;
    // The busy bar moves with time and the waiting clock counts seconds: both are painted over.
    auto* spinner = card->findChild<QProgressBar*>();
    auto* frame = card->findChild<QFrame*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_TRUE(frame);
    // The card with a margin of the picture around it: enough to show the backdrop, small to keep.
    auto cardShot = [&] {
        const QImage whole = shot(&window->screenView(), {spinner, card->elapsedLabel()});
        return whole.copy(QRect(frame->mapTo(&window->screenView(), QPoint(0, 0)), frame->size()).adjusted(-16, -16, 16, 16));
    };
    EXPECT_LOOKS(cardShot(), "status_connecting");

    viewer->connect.waitingSince = dispatch::now();
    viewer->setPhase({Kind::waitingForConsent});
    card->refresh();
    EXPECT_LOOKS(cardShot(), "status_waiting");

    viewer->setPhase({Kind::reconnecting});
    card->refresh();
    EXPECT_LOOKS(cardShot(), "status_reconnecting");

    viewer->setPhase(ViewerController::Phase::ended("The remote user ended the session."));
    card->refresh();
    EXPECT_LOOKS(cardShot(), "status_ended");

    viewer->connect.needsPassword = true;
    card->refresh();
    EXPECT_LOOKS(cardShot(), "status_ended_password");
}

TEST_F(Looks, PrivacyNoticeOverThePicture) {
    connected();
    viewer->remote.remoteHidden = true;
    viewer->onChange("remoteHidden");
    ASSERT_TRUE(chrome.privacy->isVisible());
    const QImage whole = shot(chrome.privacy);
    EXPECT_LOOKS(whole.copy(chrome.privacy->card()->geometry().adjusted(-16, -16, 16, 16)), "privacy_notice");
}

TEST_F(Looks, SecurityBadgeIsOrangeOnlyWhenUnverified) {
    viewer->security.securityCode = "482 913";
    struct Row {
        PeerVerification state;
        const char* name;
    } rows[] = {{PeerVerification::checking(), "badge_security_checking"},
                {PeerVerification::verified("pinned"), "badge_security_verified"},
                {PeerVerification::unverified("browser"), "badge_security_unverified"}};
    for (const auto& r : rows) {
        viewer->setVerification(r.state);
        chrome.toolbar->refresh();
        EXPECT_LOOKS(shot(chrome.toolbar->securityButton()), r.name);
    }
}

TEST_F(Looks, ChatCountAndNotesDot) {
    connected();
    EXPECT_LOOKS(shot(chrome.toolbar->button(ToolbarPart::chat)), "badge_chat_0");
    EXPECT_LOOKS(shot(chrome.toolbar->button(ToolbarPart::notes)), "badge_notes_none");
    hooks->unread = 3;
    hooks->notes = true;
    chrome.toolbar->refresh();
    EXPECT_LOOKS(shot(chrome.toolbar->button(ToolbarPart::chat)), "badge_chat_3");
    EXPECT_LOOKS(shot(chrome.toolbar->button(ToolbarPart::notes)), "badge_notes_dot");
}

TEST_F(Looks, StatisticsCard) {
    connected();
    chrome.stats->show();
    auto& stats = viewer->rtc.stats;
    stats.route = "direct (UDP)";
    stats.rttMs = 12;
    stats.resolution = "1920 × 1080";
    stats.fps = 30;
    stats.mbps = 4.2;
    stats.codec = "H264";
    stats.jitterMs = 3;
    stats.decodeMs = 2.5;
    stats.lost = 0;
    stats.received = 31'457'280;
    viewer->onChange("stats");
    EXPECT_LOOKS(shot(chrome.stats), "statistics_card");
}

TEST_F(Looks, UnlockBarAndNoticeBanner) {
    connected();
    viewer->shown.authPrompt = "lock";
    viewer->setNotice("Sending 2 items… (progress under Files)");
    ASSERT_TRUE(chrome.unlockBar->isVisible());
    ASSERT_TRUE(chrome.notice->isVisible());
    EXPECT_LOOKS(shot(chrome.unlockBar), "unlock_bar");
    EXPECT_LOOKS(shot(chrome.notice), "notice_banner");
}

TEST_F(Looks, HealthBadgeInItsTwoColours) {
    auto report = [&](Json values) {
        viewer->remote.health = std::move(values);
        viewer->onChange("health");
        settle();
    };
    report({{"pressure", 2}});
    ASSERT_TRUE(chrome.toolbar->healthButton()->isVisible());
    EXPECT_LOOKS(shot(chrome.toolbar->healthButton()), "badge_health_attention");
    report({{"pressure", 4}});
    EXPECT_LOOKS(shot(chrome.toolbar->healthButton()), "badge_health_critical");
}

// The tinted symbols side by side: each row one colour over the same symbols (an unknown name shows
// its fallback).
TEST(SymbolLooks, TintedSymbolsInTheirColours) {
    const std::vector<std::string> names = {"bolt", "eye.slash.fill", "keyboard", "lock.fill", "bubble.left",
                                            "no.such.symbol"};
    const std::vector<QColor> colours = {Qt::black, QColor(255, 149, 0), QColor(255, 59, 48), QColor(52, 199, 89)};
    QImage sheet(static_cast<int>(names.size()) * 28, static_cast<int>(colours.size()) * 28, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    for (std::size_t row = 0; row < colours.size(); ++row)
        for (std::size_t col = 0; col < names.size(); ++col)
            painter.drawImage(QPoint(static_cast<int>(col) * 28 + 2, static_cast<int>(row) * 28 + 2),
                              paletteSymbolImage(names[col], colours[row], 24));
    painter.end();
    EXPECT_LOOKS(sheet, "symbols_tinted");
}

}  // namespace
}  // namespace kn::test
