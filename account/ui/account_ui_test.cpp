#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "account/account_prompt.h"
#include "account/account_store.h"
#include "account/account_test_support.h"
#include "account/ui/account_prompt_window.h"
#include "account/ui/account_settings_view.h"
#include "account/ui/team_settings_view.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

// Every text a widget shows, gathered from its labels, buttons, group titles and placeholders.
std::string shownTexts(QWidget* root) {
    std::string all;
    auto add = [&](const QString& text) { all += text.toStdString() + "\n"; };
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root)) add(label->text());
    for (auto* button : root->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(root)) add(button->text());
    for (auto* box : root->findChildren<QGroupBox*>())
        if (box->isVisibleTo(root)) add(box->title());
    for (auto* edit : root->findChildren<QLineEdit*>())
        if (edit->isVisibleTo(root)) add(edit->placeholderText());
    return all;
}

QPushButton* button(QWidget* root, const QString& title) {
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == title && b->isVisibleTo(root)) return b;
    return nullptr;
}

QLineEdit* fieldWith(QWidget* root, const QString& placeholder) {
    for (auto* e : root->findChildren<QLineEdit*>())
        if (e->placeholderText() == placeholder && e->isVisibleTo(root)) return e;
    return nullptr;
}

class AccountUiTest : public testing::AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        AccountPrompt::resetForTesting();
        store_ = AccountStore::make(false);
        AccountStore::setCurrent(store_);
    }
    void TearDown() override {
        AccountPrompt::resetForTesting();
        AccountStore::setCurrent(nullptr);
        store_.reset();
        AccountTest::TearDown();
    }
    void signInAsAda() {
        bool done = false;
        store_->signIn("ada@halden.example", "halden-test-ada-1", std::nullopt, std::nullopt,
                       [&](std::optional<std::string>, std::optional<std::string>) { done = true; });
        testing::waitFor(done);
        ASSERT_TRUE(store_->user());
    }
    std::shared_ptr<AccountStore> store_;
};

TEST_F(AccountUiTest, PromptWindowShowsItsTextsAndSendsTheLink) {
    std::vector<AccountPrompt::Outcome> outcomes;
    ui::AccountPromptWindow window({{"Front Desk", "1"}, {"Lab", "2"}, {"Home", "3"}}, 4,
                                   [&](AccountPrompt::Outcome o) { outcomes.push_back(o); });
    window.show();
    auto texts = shownTexts(&window);
    for (auto* expected : {"You're using Kestrelon for real now",
                           "3 computers on 4 days: Front Desk, Lab and Home. A free account keeps them with you, on "
                           "every Mac and PC you sign in on.",
                           "Address book everywhere", "Groups, tags and notes – in sync.", "Passwords with them",
                           "End-to-end encrypted.", "One session log", "Every connection, from every device.",
                           "Email address", "Create Free Account", "Free, no card.", "Already have an account? Sign In",
                           "Don't ask again", "Not Now"})
        EXPECT_NE(texts.find(expected), std::string::npos) << expected;
    EXPECT_FALSE(window.primaryButton()->isEnabled());

    QTest::keyClicks(window.emailField(), " jo@example.com\t");
    ASSERT_TRUE(window.primaryButton()->isEnabled());
    int before = window.height();
    QTest::mouseClick(window.primaryButton(), Qt::LeftButton);
    ASSERT_TRUE(kn::testing::runUntil([&] { return window.showsSentState(); }, 20s));
    EXPECT_EQ(server_->requests("signup_link").at(0)["body"]["email"], "jo@example.com");
    texts = shownTexts(&window);
    for (auto* expected : {"Check your inbox", "We sent a link to jo@example.com. Create your account there – then sign in "
                                               "here with your new password: your computers and saved passwords go into "
                                               "the account.",
                           "The email can take a few minutes.", "Open Sign-Up Page", "Change Address", "Send Again",
                           "Sign In", "Done"})
        EXPECT_NE(texts.find(expected), std::string::npos) << expected;
    kn::testing::runFor(20ms);
    EXPECT_NE(window.height(), before) << "the window fits the sent state";
    QTest::mouseClick(button(&window, "Done"), Qt::LeftButton);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, AccountPrompt::Outcome::Kind::sent);
}

TEST_F(AccountUiTest, PromptHookMakesOneWindowAndItsCloseButtonSnoozes) {
    ui::installAccountPrompt([] { return nullptr; }, [] {});
    AccountPrompt::show();
    ASSERT_TRUE(AccountPrompt::isOpen());
    QWidget* window = nullptr;
    for (auto* w : QApplication::topLevelWidgets())
        if (dynamic_cast<ui::AccountPromptWindow*>(w) && w->isVisible()) window = w;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Create Free Account");
    window->close();
    EXPECT_FALSE(AccountPrompt::isOpen());
    EXPECT_TRUE(defaults_->object(AccountPrompt::kNextKey).has_value());
}

TEST_F(AccountUiTest, AccountPaneSignsInAndShowsTheSignedInGroup) {
    ui::AccountSettingsView pane(store_);
    pane.model().passkeysOffered = [] { return false; };
    pane.show();
    auto texts = shownTexts(&pane);
    for (auto* expected : {"Sign in", "Email", "Password", "Sign In", "Sign In with SSO…",
                           "Without signing in, the address book and profiles stay on this computer only.", "No account yet?",
                           "Create Free Account", "Forgot Password?"})
        EXPECT_NE(texts.find(expected), std::string::npos) << expected;
    EXPECT_EQ(texts.find("Sign In with a Passkey…"), std::string::npos);
    ASSERT_TRUE(kn::testing::runUntil([&] { return server_->requests("status").size() == 1; }));

    QTest::keyClicks(fieldWith(&pane, "Email"), "ada@halden.example");
    QTest::keyClicks(fieldWith(&pane, "Password"), "halden-test-ada-1");
    QTest::keyClick(fieldWith(&pane, "Password"), Qt::Key_Return);
    ASSERT_TRUE(kn::testing::runUntil([&] { return store_->user().has_value(); }, 20s));
    texts = shownTexts(&pane);
    for (auto* expected : {"Signed in", "First name", "Last name", "Email", "ada@halden.example", "Role", "Administrator",
                           "Your address book, shared connections and your profiles come from the server.", "Sign Out",
                           "Change password", "Current password", "New password (at least 10 characters)",
                           "Change Password"})
        EXPECT_NE(texts.find(expected), std::string::npos) << expected;
    EXPECT_FALSE(button(&pane, "Change Password")->isEnabled());
    QTest::mouseClick(button(&pane, "Sign Out"), Qt::LeftButton);
    EXPECT_FALSE(store_->user());
    EXPECT_NE(button(&pane, "Sign In"), nullptr);
}

TEST_F(AccountUiTest, FirstAccountSectionAndTwoFactorTexts) {
    server_->fault({{"action", "status"}, {"status", 200}, {"body", R"({"needsSetup": true})"}});
    ui::AccountSettingsView pane(store_);
    pane.show();
    ASSERT_TRUE(kn::testing::runUntil([&] { return button(&pane, "Create Account") != nullptr; }));
    auto texts = shownTexts(&pane);
    for (auto* expected : {"Create the administrator account", "Setup code", "Your name",
                           "Password (at least 10 characters)",
                           "No account exists yet. Enter the one-time setup code (in TEAM-PASSWORD.txt on the server "
                           "Mac) to create the first account; it becomes administrator and can add the team."})
        EXPECT_NE(texts.find(expected), std::string::npos) << expected;

    ui::AccountSettingsView other(store_);
    other.model().twoFactor = true;
    other.model().useRecovery = true;
    other.refresh();
    // Shown as the sign-in section for this check.
    texts = shownTexts(&other);
    EXPECT_NE(texts.find("Enter one of your recovery codes."), std::string::npos);
    EXPECT_NE(texts.find("Use the Code from the App"), std::string::npos);
}

TEST_F(AccountUiTest, TeamPaneListsMembersAndHandsOverDetails) {
    signInAsAda();
    ui::TeamSettingsView pane(store_);
    pane.show();
    ASSERT_TRUE(kn::testing::runUntil([&] { return pane.section()->model().members.size() == 3; }, 20s));
    kn::testing::runFor(10ms);
    auto texts = shownTexts(&pane);
    for (auto* expected : {"Team members", "Ada Lindqvist", "Administrator", "You", "Bo Marek", "Add Team Member…",
                           "cleo@halden.example · Never signed in", "bo@halden.example · Last active "})
        EXPECT_NE(texts.find(expected), std::string::npos) << expected;

    QTest::mouseClick(button(&pane, "Add Team Member…"), Qt::LeftButton);
    auto* sheet = pane.section()->memberSheet();
    ASSERT_NE(sheet, nullptr);
    texts = shownTexts(sheet);
    for (auto* expected : {"Add Team Member", "Technician", "Administrator", "Starting password", "Cancel", "Add",
                           "Technicians connect and use the shared address book."})
        EXPECT_NE(texts.find(expected), std::string::npos) << expected;
    EXPECT_FALSE(sheet->submitButton()->isEnabled());
    QTest::keyClicks(fieldWith(sheet, "Name"), "Finn");
    QTest::keyClicks(fieldWith(sheet, "Email"), "finn@halden.example");
    QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(kn::testing::runUntil([&] { return pane.section()->detailsSheet() != nullptr; }, 20s));
    auto* details = pane.section()->detailsSheet();
    texts = shownTexts(details);
    for (auto* expected : {"Sign-in details for Finn", "finn@halden.example",
                           "Give them these details; they can change the password under Settings → Account.", "Copy",
                           "Done"})
        EXPECT_NE(texts.find(expected), std::string::npos) << expected;
    QTest::mouseClick(details->copyButton(), Qt::LeftButton);
    EXPECT_EQ(details->copyButton()->text(), "Copied");
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("Kestrelon\nEmail: finn@halden.example\nPassword: "));
    QTest::mouseClick(button(details, "Done"), Qt::LeftButton);
    EXPECT_EQ(pane.section()->detailsSheet(), nullptr);
    ASSERT_TRUE(kn::testing::runUntil([&] { return pane.section()->model().members.size() == 4; }, 20s));
}

}  // namespace
}  // namespace kn
