#include "account/account_prompt.h"

#include <gtest/gtest.h>

#include "account/account_prompt_form.h"
#include "account/account_store.h"
#include "account/account_test_support.h"
#include "testing/log_capture.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using AccountPrompt::Computer;
using AccountPrompt::LinkAnswer;
using AccountPrompt::ViewerPhase;
using Kind = LinkAnswer::Kind;

class FakeWindow final : public AccountPrompt::Window {
public:
    void center() override { centred = true; }
    void makeKeyAndOrderFront() override { ++fronted; }
    bool isVisible() const override { return visible; }
    void close() override {
        if (!visible) return;
        if (onWillClose) onWillClose();
        visible = false;
    }
    bool centred = false;
    int fronted = 0;
    bool visible = true;
};

class AccountPromptTest : public testing::AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        AccountPrompt::resetForTesting();
    }
    void TearDown() override {
        AccountPrompt::resetForTesting();
        AccountTest::TearDown();
    }

    // Hooks with a main window that is key in an active application; the windows made are kept.
    void installHooks(std::vector<ViewerPhase>* phases = nullptr) {
        AccountPrompt::Hooks hooks;
        hooks.mainWindow = [this] { return mainWindow_; };
        hooks.keyWindow = [this] { return mainWindow_; };
        hooks.applicationActive = [] { return true; };
        hooks.makeWindow = [this](std::vector<Computer> computers, int days, AccountPrompt::Done done) {
            shownComputers_ = std::move(computers);
            shownDays_ = days;
            done_ = std::move(done);
            window_ = std::make_shared<FakeWindow>();
            return window_;
        };
        hooks.openSignIn = [this] { ++signInOpened_; };
        if (phases)
            hooks.viewerPhases = [phases] { return std::optional(*phases); };
        hooks.savedComputerName = [](const std::string& id) -> std::optional<std::string> {
            if (id == "111222333") return "Front Desk";
            return std::nullopt;
        };
        AccountPrompt::install(std::move(hooks));
    }

    // Sessions with `computers` computers spread over `days` days.
    void use(int computers, int days, dispatch::ManualClock& clock) {
        for (int d = 0; d < days; ++d) {
            for (int c = 0; c < computers; ++c) AccountPrompt::recordUse(std::to_string(100000000 + c));
            clock.advance(24h);
        }
    }

    int marker_ = 0;
    AccountPrompt::WindowId mainWindow_ = &marker_;
    std::shared_ptr<FakeWindow> window_;
    std::vector<Computer> shownComputers_;
    int shownDays_ = -1;
    AccountPrompt::Done done_;
    int signInOpened_ = 0;
};

TEST_F(AccountPromptTest, DueAfterThreeComputersOnThreeDaysCountedIndependently) {
    struct Case {
        int computers, days;
        bool due;
    };
    for (auto c : {Case{2, 5, false}, Case{5, 2, false}, Case{3, 3, true}, Case{1, 1, false}}) {
        SCOPED_TRACE(std::to_string(c.computers) + " computers on " + std::to_string(c.days) + " days");
        dispatch::ManualClock clock;
        (void)defaults_->remove(AccountPrompt::kUseKey);
        (void)defaults_->remove(AccountPrompt::kDaysKey);
        use(c.computers, c.days, clock);
        EXPECT_EQ(AccountPrompt::due(), c.due);
    }
    // Several sessions with one computer on one day add one computer and one day.
    dispatch::ManualClock clock;
    (void)defaults_->remove(AccountPrompt::kUseKey);
    (void)defaults_->remove(AccountPrompt::kDaysKey);
    for (int i = 0; i < 4; ++i) AccountPrompt::recordUse("123456789");
    AccountPrompt::recordUse("");
    EXPECT_EQ(defaults_->dictionary(AccountPrompt::kUseKey)->size(), 1u);
    EXPECT_EQ(AccountPrompt::dayCount(), 1);
}

TEST_F(AccountPromptTest, KeepsTheSixtyLatestComputersAndThirtyLatestDays) {
    dispatch::ManualClock clock;
    AccountPrompt::recordUse("999999999");  // the oldest computer
    std::string firstDay = AccountPrompt::dayText(dispatch::wallNow());
    for (int d = 0; d < 30; ++d) {
        clock.advance(24h);
        AccountPrompt::recordUse(std::to_string(100000000 + d));
    }
    for (int c = 30; c < 60; ++c) AccountPrompt::recordUse(std::to_string(100000000 + c));
    auto use = defaults_->dictionary(AccountPrompt::kUseKey);
    EXPECT_EQ(use->size(), 60u);
    EXPECT_FALSE(use->contains("999999999"));
    auto days = *defaults_->stringArray(AccountPrompt::kDaysKey);
    EXPECT_EQ(days.size(), 30u);
    EXPECT_NE(days.front(), firstDay);
    EXPECT_EQ(days.back(), AccountPrompt::dayText(dispatch::wallNow()));
}

TEST_F(AccountPromptTest, SignedInTechniciansAreNotCountedNorAsked) {
    dispatch::ManualClock clock;
    use(3, 3, clock);
    ASSERT_TRUE(AccountPrompt::due());
    auto store = AccountStore::make(false);
    AccountStore::setCurrent(store);
    ASSERT_TRUE(storeAccountToken("t-1"));
    EXPECT_FALSE(AccountPrompt::due());
    auto before = defaults_->dictionary(AccountPrompt::kUseKey);
    AccountPrompt::recordUse("555666777");
    EXPECT_EQ(defaults_->dictionary(AccountPrompt::kUseKey), before);
    AccountStore::setCurrent(nullptr);
}

TEST_F(AccountPromptTest, ShowsAfterTheMainWindowBecomesKeyUnlessASessionRuns) {
    testing::LogCapture log;
    std::vector<ViewerPhase> phases{ViewerPhase::ended, ViewerPhase::connecting};
    dispatch::ManualClock clock;
    installHooks(&phases);
    AccountPrompt::recordUse("111222333");
    clock.advance(24h);
    AccountPrompt::recordUse("444555666");
    clock.advance(24h);
    AccountPrompt::recordUse("777888999");

    int other = 0;
    AccountPrompt::windowBecameKey(&other);
    AccountPrompt::windowBecameKey(mainWindow_);
    clock.advance(1500ms);
    EXPECT_FALSE(AccountPrompt::isOpen()) << "a connecting session holds the prompt back";

    phases = {ViewerPhase::ended};
    AccountPrompt::windowBecameKey(mainWindow_);
    clock.advance(1199ms);
    EXPECT_FALSE(AccountPrompt::isOpen());
    clock.advance(1ms);
    ASSERT_TRUE(AccountPrompt::isOpen());
    EXPECT_TRUE(window_->centred);
    EXPECT_EQ(window_->fronted, 1);
    EXPECT_EQ(shownDays_, 3);
    ASSERT_EQ(shownComputers_.size(), 3u);
    EXPECT_EQ(shownComputers_[0], (Computer{"777 888 999", "777888999"}));
    EXPECT_EQ(shownComputers_[2], (Computer{"Front Desk", "111222333"}));
    EXPECT_TRUE(log.contains("Kestrelon account prompt: shown (3 computers on 3 days)"));

    // The close button counts as "Not Now": snoozed for 14 days, finished once.
    window_->close();
    EXPECT_FALSE(AccountPrompt::isOpen());
    EXPECT_TRUE(log.contains("Kestrelon account prompt: notNow"));
    EXPECT_FALSE(AccountPrompt::due());
    clock.advance(AccountPrompt::kSnooze - 1s);
    EXPECT_FALSE(AccountPrompt::due());
    clock.advance(2s);
    EXPECT_TRUE(AccountPrompt::due());
}

TEST_F(AccountPromptTest, OutcomesOfThePrompt) {
    testing::LogCapture log;
    dispatch::ManualClock clock;
    installHooks();
    use(3, 3, clock);

    // "Don't ask again": never by itself, yet on demand it still opens.
    AccountPrompt::show();
    done_(AccountPrompt::Outcome::never());
    EXPECT_FALSE(window_->visible);
    EXPECT_TRUE(defaults_->boolean(AccountPrompt::kOffKey));
    EXPECT_FALSE(AccountPrompt::due());
    AccountPrompt::show();
    ASSERT_TRUE(AccountPrompt::isOpen());
    auto first = window_;
    AccountPrompt::show();
    EXPECT_EQ(window_, first) << "one prompt window at most";
    EXPECT_EQ(first->fronted, 2);

    // Sign in with an empty address: no pending address, and Settings opens on a later turn.
    done_(AccountPrompt::Outcome::signIn(""));
    EXPECT_EQ(signInOpened_, 0);
    clock.runUntilIdle();
    EXPECT_EQ(signInOpened_, 1);
    EXPECT_FALSE(AccountPrompt::pendingEmail());

    AccountPrompt::show();
    done_(AccountPrompt::Outcome::signIn(" ada@halden.example"));
    EXPECT_EQ(AccountPrompt::pendingEmail(), " ada@halden.example");
    EXPECT_TRUE(log.contains("Kestrelon account prompt: signIn"));
    for (auto& line : log.lines()) EXPECT_EQ(line.find("ada@"), std::string::npos) << line;

    // A second finish of the same prompt does nothing.
    done_(AccountPrompt::Outcome::sent());
    EXPECT_FALSE(log.contains("Kestrelon account prompt: sent"));
}

TEST_F(AccountPromptTest, LinkAnswers) {
    auto error = [](int status, std::string message, std::optional<std::string> code) -> AccountAnswer {
        return std::unexpected(accountClientError(status, std::move(message), std::move(code)));
    };
    AccountError network;
    network.domain = "NSURLErrorDomain";
    network.code = -1004;
    network.message = "Could not connect to the server.";
    struct Case {
        AccountAnswer result;
        Kind kind;
        std::optional<std::string> message;
    };
    Case cases[] = {
        {Json::object(), Kind::sent, std::nullopt},
        {error(409, "taken", "email_disposable"), Kind::exists, "This address already has an account. Sign in instead?"},
        {error(400, "Did you mean ada@gmail.com?", "email_typo"), Kind::typo, "Please check the email address."},
        {error(400, "x", "email_disposable"), Kind::throwaway,
         "Please use your work email address. Throwaway addresses can't sign up."},
        {error(400, "x", "email_domain"), Kind::noMail, "This email address can't receive mail. Please check it."},
        {error(429, "slow down", std::nullopt), Kind::tooMany, "Too many attempts. Please try again in an hour."},
        {error(500, "Server error (500)", std::nullopt), Kind::failed, "Server error (500)"},
        {std::unexpected(network), Kind::failed, "Could not connect to the server."},
    };
    for (auto& c : cases) {
        auto answer = AccountPrompt::linkAnswer(c.result);
        EXPECT_EQ(answer.kind, c.kind);
        EXPECT_EQ(answer.message(), c.message);
    }
    auto typo = AccountPrompt::linkAnswer(error(400, "Did you mean ??ada@gmail.com??", "email_typo"));
    EXPECT_EQ(typo.suggestion, "ada@gmail.com");
}

TEST_F(AccountPromptTest, SignUpPageAddress) {
    accountServices().webURL = [] { return std::string("https://kestrelon.app//"); };
    EXPECT_EQ(AccountPrompt::signUpPageURL(" \tjo+sé@x.example \t"),
              "https://kestrelon.app/account/?signup=1&from=app&email=jo%2Bs%C3%A9%40x.example");
    accountServices().webURL = [] { return std::string("not an address"); };
    EXPECT_EQ(AccountPrompt::signUpPageURL("a@b.c"), std::nullopt);
}

// ---- the prompt view's form ------------------------------------------------------------------------

TEST_F(AccountPromptTest, Subtitles) {
    std::vector<Computer> five{{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}, {"E", "5"}};
    auto subtitle = [](std::vector<Computer> list, int days) { return AccountPromptForm::make(list, days, {})->subtitle(); };
    EXPECT_EQ(subtitle({five.begin(), five.begin() + 3}, 3),
              "3 computers on 3 days: A, B and C. A free account keeps them with you, on every Mac and PC you sign in on.");
    EXPECT_EQ(subtitle(five, 3),
              "5 computers on 3 days: A, B and 3 more. A free account keeps them with you, on every Mac and PC you sign in on.");
    EXPECT_EQ(subtitle({five.begin(), five.begin() + 2}, 10),
              "A free account keeps your computers with you, on every Mac and PC you sign in on.");
}

TEST_F(AccountPromptTest, FormRefusesUnusableAddressesWithoutSending) {
    std::vector<AccountPrompt::Outcome> outcomes;
    auto form = AccountPromptForm::make({}, 0, [&](AccountPrompt::Outcome o) { outcomes.push_back(o); });
    int relayouts = 0;
    form->onRelayout = [&] { ++relayouts; };
    form->returnPressed();
    EXPECT_FALSE(form->busy());
    EXPECT_EQ(form->problem(), "That doesn't look like an email address.");
    EXPECT_EQ(relayouts, 1);
    form->setEmail("jo @x.example");
    EXPECT_FALSE(form->problem());
    EXPECT_EQ(relayouts, 2);
    form->createAccount();
    EXPECT_EQ(form->problem(), "That doesn't look like an email address.");
    form->setEmail("jo@x.example");
    form->createAccount();
    EXPECT_EQ(form->problem(), "Server error (0)") << "no account store";
    EXPECT_TRUE(server_->requests("signup_link").empty());
    form->alreadyHaveAccount();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, AccountPrompt::Outcome::Kind::signIn);
    EXPECT_EQ(outcomes[0].email, "jo@x.example");
}

TEST_F(AccountPromptTest, FormSendsTheLinkAndFollowsTheAnswers) {
    auto store = AccountStore::make(false);
    AccountStore::setCurrent(store);
    std::vector<AccountPrompt::Outcome> outcomes;
    auto form = AccountPromptForm::make({}, 0, [&](AccountPrompt::Outcome o) { outcomes.push_back(o); });

    // An address that has an account: the primary button becomes "Sign In"; editing turns it back.
    form->setEmail("\tada@halden.example ");
    form->primary();
    EXPECT_TRUE(form->busy());
    ASSERT_TRUE(kn::testing::runUntil([&] { return !form->busy(); }));
    EXPECT_TRUE(form->exists());
    EXPECT_EQ(form->primaryTitle(), "Sign In");
    auto sent = server_->requests("signup_link");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"]["email"], "ada@halden.example");
    EXPECT_EQ(sent[0]["body"]["lang"], "en");
    EXPECT_FALSE(sent[0]["body"].contains("token"));
    form->setEmail("ada@halden.exampl");
    EXPECT_FALSE(form->exists());
    EXPECT_FALSE(form->problem());
    EXPECT_EQ(form->primaryTitle(), "Create Free Account");

    // A typo: the suggestion replaces the field and is sent at once.
    server_->fault({{"action", "signup_link"}, {"status", 400},
                    {"body", R"({"error": "Did you mean jo@example.com?", "code": "email_typo"})"}});
    form->setEmail("jo@exmaple.com");
    form->createAccount();
    ASSERT_TRUE(kn::testing::runUntil([&] { return !form->busy(); }));
    EXPECT_EQ(form->problem(), "Please check the email address.");
    EXPECT_EQ(form->suggestion(), "jo@example.com");
    form->useSuggestion();
    EXPECT_EQ(form->email(), "jo@example.com");
    ASSERT_TRUE(kn::testing::runUntil([&] { return !form->busy(); }));
    EXPECT_EQ(form->sentTo(), "jo@example.com");
    EXPECT_FALSE(form->problem());

    // The sent state: "Send Again" waits for the answer before it sends again.
    form->sendAgain();
    EXPECT_TRUE(form->busy());
    form->sendAgain();
    ASSERT_TRUE(kn::testing::runUntil([&] { return !form->busy(); }));
    EXPECT_EQ(server_->requests("signup_link").size(), 4u);
    form->signInSent();
    form->doneSent();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].email, "jo@example.com");
    EXPECT_EQ(outcomes[1].kind, AccountPrompt::Outcome::Kind::sent);
    form->changeAddress();
    EXPECT_FALSE(form->sentTo());
    EXPECT_EQ(form->email(), "jo@example.com");
    AccountStore::setCurrent(nullptr);
}

}  // namespace
}  // namespace kn
