#include "host/permissions/ui/curtain_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>

namespace kn::ui {
namespace {

class NoAccounts final : public pam::Accounts {
public:
    std::vector<pam::Account> list() const override { return {}; }
    std::optional<pam::Account> byUid(uid_t) const override { return pam::Account{"ann", 1000, ""}; }
    std::optional<pam::Account> byName(const std::string&) const override { return std::nullopt; }
    bool verifyPassword(const std::string&, const std::string&) const override { return false; }
    bool hasLoginSession(uid_t) const override { return false; }
    bool runsProgram(uid_t, std::string_view) const override { return false; }
};

std::vector<QString> labels(QWidget* root) {
    std::vector<QString> out;
    for (auto* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root) && !l->text().isEmpty()) out.push_back(l->text());
    return out;
}

bool has(const std::vector<QString>& list, const QString& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

TEST(CurtainView, LockedScreenWithThePromptOnEveryScreen) {
    dispatch::ManualClock clock;
    NoAccounts accounts;
    auto prompt = LockPrompt::make("s3cret", false, "Bob <i>", accounts, 1000);
    std::vector<std::int64_t> hidden;
    PrivacyCurtain curtain(curtainWindows(), {[&](std::int64_t n) { hidden.push_back(n); }, nullptr, nullptr});
    curtain.show("Bob <i>", std::string("<b>Back at 3</b>"), prompt);
    ASSERT_EQ(curtain.windowCount(), 1u);  // the offscreen platform has one screen
    ASSERT_EQ(hidden.size(), 1u);
    QWidget* window = nullptr;
    for (auto* w : QApplication::topLevelWidgets())
        if (dynamic_cast<CurtainWindow*>(w) && w->isVisible()) window = w;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(static_cast<std::int64_t>(window->winId()), hidden[0]);
    EXPECT_EQ(window->windowOpacity(), 1.0);  // no capture refresh: revealed at once
    auto shown = labels(window);
    EXPECT_TRUE(has(shown, "This computer is locked"));
    EXPECT_TRUE(has(shown, "<b>Back at 3</b>"));
    EXPECT_TRUE(has(shown, "Press Esc three times to unlock it here with a password."));
    EXPECT_EQ(window->findChild<QLabel*>("message")->textFormat(), Qt::PlainText);

    prompt->show();
    prompt->handleKey({'a', "a", false, false, false});
    prompt->handleKey({'b', "b", false, false, false});
    shown = labels(window);
    EXPECT_TRUE(has(shown, QString(2, QChar(0x2022))));
    EXPECT_TRUE(has(shown, "The unlock password from Bob <i>."));
    EXPECT_FALSE(has(shown, "Press Esc three times to unlock it here with a password."));
    curtain.hide();
}

TEST(CurtainView, PrivacyText) {
    CurtainView view("Ann", std::nullopt, nullptr);
    auto shown = labels(&view);
    EXPECT_TRUE(has(shown, "Remote support in progress"));
    EXPECT_TRUE(has(shown, "Ann is working on this computer. The screen is hidden for privacy until they are done."));
    EXPECT_TRUE(has(shown, "Press Esc three times to take back control."));
    CurtainView locked("Ann", std::string(), nullptr);
    shown = labels(&locked);
    EXPECT_TRUE(has(shown, "This computer is locked"));
    EXPECT_EQ(locked.findChild<QLabel*>("message"), nullptr);
    EXPECT_TRUE(has(shown, "By Ann, with Kestrelon. It is unlocked from there."));
}

}  // namespace
}  // namespace kn::ui
