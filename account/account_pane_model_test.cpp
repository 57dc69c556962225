#include "account/account_pane_model.h"

#include <gtest/gtest.h>

#include "account/account_prompt.h"
#include "account/account_test_support.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using Section = AccountPaneModel::Section;

class AccountPaneModelTest : public testing::AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        AccountPrompt::resetForTesting();
        store_ = AccountStore::make(false);
        pane_ = AccountPaneModel::make(store_);
        pane_->passkeysOffered = [] { return false; };
    }
    void TearDown() override {
        pane_.reset();
        store_.reset();
        AccountPrompt::resetForTesting();
        AccountTest::TearDown();
    }
    void waitIdle() { ASSERT_TRUE(kn::testing::runUntil([&] { return !pane_->busy; }, 20s)); }

    std::shared_ptr<AccountStore> store_;
    std::shared_ptr<AccountPaneModel> pane_;
};

TEST_F(AccountPaneModelTest, ShowingThePaneAsksStatusAndTakesThePromptsAddressOnce) {
    server_->fault({{"action", "status"}, {"status", 200}, {"body", R"({"needsSetup": true})"}});
    AccountPrompt::setPendingEmail("jo@x.example");
    pane_->email = "typed@x.example";
    pane_->appear();
    EXPECT_EQ(pane_->email, "typed@x.example");
    EXPECT_EQ(AccountPrompt::pendingEmail(), "jo@x.example");
    ASSERT_TRUE(kn::testing::runUntil([&] { return pane_->section() == Section::firstAccount; }));
    pane_->email.clear();
    pane_->appear();
    EXPECT_EQ(pane_->email, "jo@x.example");
    EXPECT_FALSE(AccountPrompt::pendingEmail());
    ASSERT_TRUE(kn::testing::runUntil([&] { return server_->requests("status").size() == 2; }));
    EXPECT_FALSE(server_->requests("status")[1]["body"].contains("token"));
}

TEST_F(AccountPaneModelTest, ButtonsFollowTheirRules) {
    pane_->setupCode = "S";
    pane_->email = "a@b";
    pane_->password = "123456789";
    EXPECT_FALSE(pane_->canCreateAccount());
    pane_->password = "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301";  // 10 characters
    EXPECT_TRUE(pane_->canCreateAccount()) << "an empty name is fine";
    pane_->oldPassword = "old";
    pane_->newPassword = "123456789";
    EXPECT_FALSE(pane_->canChangePassword());
    pane_->newPassword += "0";
    EXPECT_TRUE(pane_->canChangePassword());

    pane_->email = "no-at-sign";
    EXPECT_FALSE(pane_->canSignInWithSSO());
    pane_->twoFactor = true;
    pane_->code.clear();
    EXPECT_FALSE(pane_->canSignIn());
    pane_->signIn();
    EXPECT_FALSE(pane_->busy) << "Return with an empty code does nothing";

    // A password change asked for while nobody is signed in.
    pane_->changePassword();
    EXPECT_EQ(pane_->message, "Unexpected answer from the server.");
    EXPECT_FALSE(pane_->succeeded);
}

TEST_F(AccountPaneModelTest, TwoFactorSignInAndTheNameFields) {
    pane_->message = "an earlier line";
    pane_->email = "cleo@halden.example";
    pane_->password = "halden-test-cleo-3";
    pane_->signIn();
    waitIdle();
    EXPECT_TRUE(pane_->twoFactor);
    EXPECT_FALSE(pane_->message) << "2fa_required clears the status line";

    pane_->code = "000000";
    pane_->signIn();
    waitIdle();
    EXPECT_TRUE(pane_->twoFactor);
    EXPECT_TRUE(pane_->code.empty());
    EXPECT_TRUE(pane_->message);

    pane_->code = "x";
    pane_->toggleRecovery();
    EXPECT_TRUE(pane_->useRecovery);
    EXPECT_TRUE(pane_->code.empty());
    EXPECT_FALSE(pane_->message);
    pane_->code = "RCVR-7Q4M-2K9D";
    pane_->signIn();
    waitIdle();
    EXPECT_EQ(pane_->section(), Section::signedIn);
    EXPECT_FALSE(pane_->twoFactor || pane_->useRecovery);
    EXPECT_TRUE(pane_->password.empty());
    EXPECT_FALSE(pane_->message);

    // The name fields follow the user; a trailing blank already offers Save, which saves trimmed.
    EXPECT_EQ(pane_->firstName, "Cleo");
    EXPECT_FALSE(pane_->showsSaveName());
    pane_->firstName = "Cleo ";
    EXPECT_TRUE(pane_->showsSaveName());
    pane_->firstName = "  ";
    EXPECT_FALSE(pane_->canSaveName());
    pane_->firstName = " Clea ";
    pane_->saveName();
    ASSERT_TRUE(kn::testing::runUntil([&] { return pane_->message.has_value(); }, 20s));
    EXPECT_EQ(pane_->message, "Name saved.");
    EXPECT_TRUE(pane_->succeeded);
    EXPECT_EQ(server_->requests("me_update").at(0)["body"]["first_name"], "Clea");

    // Sign out keeps the e-mail and the status line.
    pane_->signOut();
    EXPECT_EQ(pane_->section(), Section::signIn);
    EXPECT_EQ(pane_->email, "cleo@halden.example");
    EXPECT_EQ(pane_->message, "Name saved.");
}

TEST_F(AccountPaneModelTest, RequiredSingleSignOnStartsWithTheTypedAddress) {
    std::vector<std::string> opened;
    accountServices().openURL = [&](const std::string& address) {
        opened.push_back(address);
        return true;
    };
    pane_->email = "dag@norrvik.example";
    pane_->password = "whatever-1";
    pane_->signIn();
    ASSERT_TRUE(kn::testing::runUntil([&] { return !opened.empty(); }, 20s));
    EXPECT_EQ(pane_->message, "Your team signs in with single sign-on.");
    EXPECT_TRUE(pane_->password.empty());
    EXPECT_TRUE(pane_->busy);
    store_->cancelSSO();
    waitIdle();
    EXPECT_FALSE(pane_->message) << "a cancelled single sign-on is no error";
}

TEST_F(AccountPaneModelTest, PasskeysSectionVisibility) {
    auto section = PasskeysSectionModel::make(pane_);
    EXPECT_FALSE(section->visible());
    AccountStore::User user{"u", "u@x", "U", false, false, "U", "", 0};
    store_->setUser(user);
    EXPECT_FALSE(section->visible());
    user.passkeys = 2;
    store_->setUser(user);
    EXPECT_TRUE(section->visible());
    EXPECT_FALSE(section->showsAddButton());
    EXPECT_EQ(section->count(), 2);
    pane_->passkeysOffered = [] { return true; };
    EXPECT_TRUE(section->showsAddButton());

    pane_->message = "kept";
    section->asksPassword = true;
    EXPECT_EQ(section->addTitle(), "Continue");
    EXPECT_FALSE(section->canAdd());
    section->password = "typed";
    section->cancel();
    EXPECT_FALSE(section->asksPassword);
    EXPECT_TRUE(section->password.empty());
    EXPECT_EQ(pane_->message, "kept");
}

}  // namespace
}  // namespace kn
