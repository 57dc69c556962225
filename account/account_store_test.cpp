// The account store: records read from answers, billing defaults, the team policy, the login vault's
// refresh, operator logging, registration of this computer and the refresh on wake.

#include <gtest/gtest.h>

#include "account/account_store.h"
#include "account/account_test_support.h"
#include "platform/defaults/user_defaults.h"
#include "testing/log_capture.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using testing::AccountTest;

TEST(AccountUser, ReadsTheRecordAndSplitsTheName) {
    struct Case {
        Json object;
        std::optional<std::tuple<std::string, std::string, std::optional<std::int64_t>>> expected;  // first, last, passkeys
    };
    const std::vector<Case> cases = {
        {{{"id", "1"}, {"email", "a@x"}, {"name", "Ana Maria de Souza"}}, {{"Ana", "Maria de Souza", std::nullopt}}},
        {{{"id", "1"}, {"email", "a@x"}, {"name", "Ana Souza"}, {"first_name", "Ana"}}, {{"Ana", "", std::nullopt}}},
        {{{"id", "1"}, {"email", "a@x"}, {"name", "Cher"}, {"passkeys", 2}}, {{"Cher", "", 2}}},
        {{{"id", "1"}, {"email", "a@x"}, {"passkeys", "2"}}, {{"", "", std::nullopt}}},
        {{{"id", "1"}, {"name", "No Mail"}}, std::nullopt},
        {{{"id", 1}, {"email", "a@x"}}, std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.object.dump());
        auto user = AccountStore::User::read(c.object);
        ASSERT_EQ(user.has_value(), c.expected.has_value());
        if (!user) continue;
        EXPECT_EQ(user->firstName, std::get<0>(*c.expected));
        EXPECT_EQ(user->lastName, std::get<1>(*c.expected));
        EXPECT_EQ(user->passkeys, std::get<2>(*c.expected));
    }
}

class AccountStoreTest : public AccountTest {};

TEST_F(AccountStoreTest, BillingDefaultsFromTheAccountOrUploadedOnceFromHere) {
    auto store = AccountStore::make(false);
    Json noRate{{"increment", 6}};
    store->applyBilling(&noRate);
    EXPECT_TRUE(store->billingOnServer());
    EXPECT_EQ(defaults_->object("hourlyRate"), Json(0));
    EXPECT_EQ(defaults_->string("currency"), "CHF");
    EXPECT_EQ(defaults_->integer("billingIncrement"), 6);

    // A second computer whose technician set a rate here: that rate goes to the account once.
    ASSERT_TRUE(storeAccountToken("tok"));
    ASSERT_TRUE(defaults_->remove("billingDefaultsUploaded"));
    ASSERT_TRUE(defaults_->set("hourlyRate", 80));
    bool sent = false;
    store->applyBilling(&noRate);
    ASSERT_TRUE(kn::testing::runUntil([&] { return sent = !server_->requests("me_update").empty(); }));
    EXPECT_TRUE(sent);
    EXPECT_EQ(server_->requests("me_update").at(0)["body"]["rate"], 80);
    EXPECT_EQ(defaults_->doubleValue("hourlyRate"), 80);

    Json noIncrement{{"rate", 50}};
    store->applyBilling(&noIncrement);
    EXPECT_EQ(defaults_->doubleValue("hourlyRate"), 80) << "an account without billing defaults changes nothing";
}

TEST_F(AccountStoreTest, PolicyChangesAreLoggedStoredAndPostedOnce) {
    auto store = AccountStore::make(false);
    int posts = 0;
    auto observation = NotificationCenter::shared().observe(kTeamPolicyChangedNotification, [&](const Json&) { posts++; });
    kn::testing::LogCapture log;
    Json user{{"team", {{"policy", Json::object()}}}};
    store->applyTeam(&user);
    store->applyTeam(&user);
    Json withoutPolicy{{"team", Json::object()}};
    store->applyTeam(&withoutPolicy);
    kn::testing::runFor(std::chrono::milliseconds(50));

    EXPECT_TRUE(log.contains("Kestrelon account: team policy record false, keep \u2013 days, AI summaries false, password export true"));
    EXPECT_TRUE(log.contains("Kestrelon account: team policy none"));
    EXPECT_EQ(posts, 2) << "the equal policy posts nothing";
    EXPECT_EQ(store->policy(), std::nullopt);
    EXPECT_EQ(defaults_->object("teamPolicy"), std::nullopt);

    Json recorded{{"team", {{"policy", {{"record_sessions", true}, {"recording_days", 30}}}}}};
    store->applyTeam(&recorded);
    EXPECT_EQ(AccountStore::make(false)->policy(), store->policy()) << "a new store reads the stored policy";
}

TEST_F(AccountStoreTest, UserChangesReachTheVaultAndOperatorLoggingOnlyFromTheCurrentStore) {
    auto store = AccountStore::make(false);
    AccountStore::setCurrent(store);
    auto vaultRefreshes = std::make_shared<int>(0);
    accountServices().refreshLoginVault = [vaultRefreshes] { ++*vaultRefreshes; };
    AccountStore::User ada{"u-ada", "ada@x", "Ada", true, true, "Ada", "", std::nullopt};
    store->setUser(ada);
    store->setUser(ada);
    kn::testing::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(*vaultRefreshes, 1) << "the same id again does not refresh the vault";
    EXPECT_TRUE(operatorLogging());

    AccountStore::fallback()->setUser(std::nullopt);
    EXPECT_TRUE(operatorLogging()) << "the fallback store leaves the flag alone";
    store->setUser(std::nullopt);
    EXPECT_FALSE(operatorLogging());
    AccountStore::setCurrent(nullptr);
}

TEST_F(AccountStoreTest, RefreshesAndRegistersThisComputerWithTheAccount) {
    auto host = server_->registerHost();
    setRegisteredHost(host);
    bool signedIn = false;
    auto store = AccountStore::make(false);
    store->signIn("ada@halden.example", "halden-test-ada-1", std::nullopt, std::nullopt,
                  [&](std::optional<std::string>, std::optional<std::string>) { signedIn = true; });
    testing::waitFor(signedIn);
    ASSERT_TRUE(kn::testing::runUntil([&] { return !server_->requests("me").empty(); }));
    kn::testing::runFor(std::chrono::milliseconds(200));
    auto registers = server_->requests("register_host");
    ASSERT_FALSE(registers.empty());
    EXPECT_EQ(registers[0]["body"]["host_id"], host.id);
    ASSERT_TRUE(store->verification());
    EXPECT_EQ(store->user()->name, "Ada Lindqvist");
}

TEST_F(AccountStoreTest, WakeRefreshesOnlyAfterADay) {
    ASSERT_TRUE(storeAccountToken("tok"));
    auto store = AccountStore::make(false);
    store->setLastRefresh(dispatch::wallNow() - std::chrono::hours(23));
    store->systemDidWake();
    store->setLastRefresh(dispatch::wallNow() - std::chrono::hours(25));
    store->systemDidWake();
    ASSERT_TRUE(kn::testing::runUntil([&] { return !server_->requests("me").empty(); }));
    kn::testing::runFor(std::chrono::milliseconds(200));
    EXPECT_EQ(server_->requests("me").size(), 1u);
}

TEST_F(AccountStoreTest, StartsWithStatusWhenSignedOut) {
    server_->fault({{"action", "status"}, {"status", 200}, {"body", R"({"needsSetup": true})"}});
    auto store = AccountStore::make(true);
    ASSERT_TRUE(kn::testing::runUntil([&] { return store->needsSetup(); }));
    EXPECT_TRUE(server_->requests("me").empty());
}

}  // namespace
}  // namespace kn
