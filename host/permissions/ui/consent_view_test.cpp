#include "host/permissions/ui/consent_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "host/permissions/ui/consent_panels_view.h"

namespace kn::ui {
namespace {

using namespace std::chrono_literals;
using Answer = ConsentPanel::Answer;
using Mode = ControlledSession::Mode;

class ConsentViewTest : public ::testing::Test {
protected:
    dispatch::ManualClock clock;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-consentview-" + std::to_string(::getpid()));
    UserDefaults defaults{dir / "defaults.json", dir / "managed"};
    ConsentPanelsView panels{defaults};
    std::vector<ConsentPanels::Choice> choices;
    void TearDown() override { std::filesystem::remove_all(dir); }

    ConsentPanel::Request request(Mode mode = Mode::screen) {
        ConsentPanel::Request r;
        r.sid = "s1";
        r.identity.name = "Ann";
        r.remoteID = "123456789";
        r.ip = "203.0.113.7";
        r.mode = mode;
        r.deadline = dispatch::now() + 60s;
        return r;
    }
    ConsentWindow* show(ConsentPanel::Request r) {
        panels.showPanel(std::move(r), SessionPermissions{}, [this](ConsentPanels::Choice c) { choices.push_back(c); });
        return panels.window();
    }
    template <class T = QWidget>
    T* find(const char* name) {
        return panels.window() ? panels.window()->findChild<T*>(name) : nullptr;
    }
    QString text(const char* name) {
        auto* l = find<QLabel>(name);
        return l ? l->text() : QString();
    }
};

TEST_F(ConsentViewTest, HeadlinesByModeAndOffer) {
    auto r = request();
    r.identity.company = "Acme";
    struct Case {
        Mode mode;
        bool offer;
        const char* expected;
    };
    auto offer = r;
    offer.send = SendOffer::make({{"a", 1}});
    for (auto c : std::vector<Case>{{Mode::screen, false, "Ann (Acme) wants to connect to this computer"},
                                    {Mode::call, false, "Ann (Acme) is calling"},
                                    {Mode::terminal, false, "Ann (Acme) wants to open a terminal on this computer"},
                                    {Mode::files, false, "Ann (Acme) wants to exchange files with this computer"},
                                    {Mode::files, true, "Ann (Acme) wants to send you files"}}) {
        auto& shown = c.offer ? offer : r;
        shown.mode = c.mode;
        EXPECT_EQ(ConsentView::headline(shown), c.expected);
    }
    EXPECT_EQ(ConsentView::originLine(r), "Kestrelon ID 123 456 789 · Connection from 203.0.113.7.");
    r.remoteID.clear();
    EXPECT_EQ(ConsentView::originLine(r), "Connection from 203.0.113.7.");
}

TEST_F(ConsentViewTest, VerificationLinesAndMarkupShowsLiterally) {
    auto r = request();
    r.identity.name = "<b>Bob</b>";
    r.identity.company = "Evil";
    r.identity.note = "Verified · bank.example";
    show(r);
    EXPECT_EQ(text("verified"), "Company not verified");
    for (auto* label : panels.window()->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    EXPECT_TRUE(text("headline").startsWith("<b>Bob</b>"));
    panels.close(Answer::dismiss);

    r.identity.verifiedCompany = "Acme";
    r.identity.verifiedDomain = "acme.example";
    show(r);
    EXPECT_EQ(text("verified"), "Verified · acme.example");
    panels.close(Answer::dismiss);

    r.identity = {};
    r.identity.name = "Ann";
    show(r);
    EXPECT_EQ(find("verified"), nullptr);
    EXPECT_EQ(find("contact"), nullptr);
    panels.close(Answer::dismiss);
}

TEST_F(ConsentViewTest, FirstSecondIgnoresAcceptWhileEscapeDismisses) {
    show(request());
    auto* accept = find<QPushButton>("accept");
    ASSERT_NE(accept, nullptr);
    EXPECT_FALSE(accept->isEnabled());
    EXPECT_FALSE(accept->autoDefault());
    QTest::mouseClick(accept, Qt::LeftButton);
    EXPECT_TRUE(choices.empty());
    clock.advance(1s);
    EXPECT_TRUE(accept->isEnabled());
    QTest::keyClick(panels.window(), Qt::Key_Return);
    EXPECT_TRUE(choices.empty());
    QTest::keyClick(panels.window(), Qt::Key_Escape);
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].answer, Answer::dismiss);
}

TEST_F(ConsentViewTest, CloseButtonDismissesOnceAndTheDeadlineLater) {
    auto* window = show(request());
    window->close();
    clock.runUntilIdle();
    panels.close(Answer::accept);
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].answer, Answer::dismiss);
    EXPECT_EQ(panels.current(), nullptr);
}

TEST_F(ConsentViewTest, TicksAfterAProfileAreAnsweredAndTheCountdownStopsAtZero) {
    show(request());
    auto* profile = find<QComboBox>("profile");
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->currentText(), "Standard");
    int view = profile->findText("View only");
    profile->setCurrentIndex(view);
    Q_EMIT profile->activated(view);
    auto boxes = panels.window()->findChildren<QCheckBox*>();
    QCheckBox* clipboard = nullptr;
    for (auto* b : boxes) {
        if (b->text() == "Share the clipboard") clipboard = b;
        if (b->text() == "Control mouse and keyboard") {
            EXPECT_FALSE(b->isChecked());
        }
    }
    ASSERT_NE(clipboard, nullptr);
    clipboard->click();
    EXPECT_EQ(profile->currentText(), "View only");
    EXPECT_EQ(text("countdown"), "Closes in 60 s");
    clock.advance(61s);
    EXPECT_EQ(text("countdown"), "Closes in 0 s");
    QTest::mouseClick(find<QPushButton>("accept"), Qt::LeftButton);
    ASSERT_EQ(choices.size(), 1u);
    auto expected = SessionPermissions::none();
    expected.clipboard = true;
    EXPECT_EQ(choices[0].answer, Answer::accept);
    EXPECT_EQ(choices[0].permissions, expected);
    EXPECT_EQ(choices[0].profileID, PermissionProfile::kViewID);
}

TEST_F(ConsentViewTest, FileOfferRowsAndTheMoreLine) {
    struct Case {
        int files;
        int count;
        const char* more;
    };
    for (auto c : std::vector<Case>{{9, 9, "and 3 more"}, {4, 10, "and 6 more"}, {4, 4, ""}}) {
        auto r = request(Mode::files);
        SendOffer offer;
        for (int i = 0; i < c.files; ++i) offer.files.push_back({"f<i>" + std::to_string(i) + ".txt", 1500});
        offer.count = c.count;
        offer.bytes = 1500 * c.count;
        r.send = offer;
        show(r);
        EXPECT_EQ(panels.window()->findChildren<QWidget*>("fileRow").size(), std::min(c.files, 6));
        EXPECT_EQ(text("moreFiles"), c.more);
        EXPECT_EQ(find<QPushButton>("dismiss")->text(), "Decline");
        EXPECT_TRUE(text("total").endsWith(" in all · to your Downloads folder"));
        panels.close(Answer::dismiss);
    }
}

TEST_F(ConsentViewTest, ButtonLayouts) {
    auto r = request(Mode::call);
    r.remoteID.clear();
    show(r);
    EXPECT_EQ(find("block"), nullptr);
    EXPECT_EQ(find<QPushButton>("dismiss")->text(), "Decline");
    EXPECT_NE(find("accept"), nullptr);
    panels.close(Answer::dismiss);

    r.inCallWith = {"Bo", "Cy"};
    show(r);
    EXPECT_EQ(find("accept"), nullptr);
    EXPECT_EQ(find("merge"), nullptr);
    EXPECT_EQ(find<QPushButton>("endAndAccept")->text(), "End && Accept");
    EXPECT_FALSE(find<QPushButton>("holdAndAccept")->isEnabled());
    panels.close(Answer::dismiss);

    r.canMerge = true;
    r.remoteID = "123456789";
    show(r);
    EXPECT_NE(find("merge"), nullptr);
    EXPECT_NE(find("block"), nullptr);
    QTest::mouseClick(find<QPushButton>("block"), Qt::LeftButton);
    EXPECT_EQ(choices.back().answer, Answer::block);
}

TEST_F(ConsentViewTest, MoreOptionsOnlyWhenOfferedAndTheTickReachesTheAnswer) {
    show(request());
    EXPECT_EQ(find("more"), nullptr);
    panels.close(Answer::dismiss);
    auto r = request();
    r.offersUnattended = true;
    auto* window = show(r);
    window->show();
    auto* tick = find<QCheckBox>("allowUnattended");
    EXPECT_FALSE(tick->isVisible());
    QTest::mouseClick(find<QPushButton>("more"), Qt::LeftButton);
    EXPECT_TRUE(tick->isVisible());
    EXPECT_FALSE(find("more")->isVisible());
    tick->click();
    clock.advance(1s);
    QTest::mouseClick(find<QPushButton>("accept"), Qt::LeftButton);
    EXPECT_TRUE(choices.back().allowUnattended);
}

}  // namespace
}  // namespace kn::ui
