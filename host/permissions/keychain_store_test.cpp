#include "host/permissions/keychain_store.h"

#include <gtest/gtest.h>

#include "host/permissions/counting_keychain.h"

namespace kn {
namespace {

using testing::CountingKeychain;


TEST(KeychainStore, OneListingAnswersAbsentAccountsFromMemory) {
    CountingKeychain keychain;
    keychain.items["unattended-host"] = "v";
    KeychainStore store(keychain);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(store.keychainRead("entry-" + std::to_string(i)).status, KeychainStore::kNotFound);
    EXPECT_EQ(keychain.listings, 1);
    EXPECT_EQ(keychain.reads, 0);
    EXPECT_EQ(store.keychainRead("unattended-host").value, "v");
    EXPECT_EQ(store.keychainRead("unattended-host").value, "v");
    EXPECT_EQ(keychain.reads, 1);

    // An item added behind the store's back stays unseen until this process writes or deletes it.
    keychain.items["late"] = "x";
    EXPECT_EQ(store.keychainRead("late").status, KeychainStore::kNotFound);
    ASSERT_TRUE(store.keychainWrite("y", "late"));
    EXPECT_EQ(store.keychainRead("late").value, "y");
    ASSERT_TRUE(store.keychainDelete("late"));
    EXPECT_EQ(store.keychainRead("late").status, KeychainStore::kNotFound);
    EXPECT_EQ(keychain.reads, 1);
    // Deleting what does not exist still marks it missing.
    ASSERT_TRUE(store.keychainDelete("never"));
    EXPECT_EQ(store.keychainRead("never").status, KeychainStore::kNotFound);
}

TEST(KeychainStore, AFailedWriteKeepsTheOldSecretAndTellsTheCaller) {
    CountingKeychain keychain;
    keychain.items["unattended-totp"] = "old";
    KeychainStore store(keychain);
    EXPECT_EQ(store.keychainRead("unattended-totp").value, "old");
    keychain.failWrites = true;
    EXPECT_FALSE(store.keychainWrite("new", "unattended-totp"));
    EXPECT_EQ(keychain.removes, 0);
    EXPECT_EQ(keychain.items["unattended-totp"], "old");
    EXPECT_EQ(store.keychainRead("unattended-totp").value, "old");
    // The listing is taken again after a failed write.
    EXPECT_EQ(keychain.listings, 2);
}

TEST(KeychainStore, ARefusedReadIsNotRemembered) {
    CountingKeychain keychain;
    keychain.items["a"] = "1";
    KeychainStore store(keychain);
    keychain.failReads = true;
    EXPECT_EQ(store.keychainRead("a").status, KeychainStore::kFailed);
    keychain.failReads = false;
    EXPECT_EQ(store.keychainRead("a").value, "1");
    EXPECT_EQ(keychain.reads, 2);
}

TEST(KeychainStore, AccountsByPrefixAndTheAgentTable) {
    CountingKeychain keychain;
    keychain.items = {{"screenlogin-1", ""}, {"screenlogin-2", ""}, {"Screenlogin-3", ""}, {"vnc-x", ""}};
    KeychainStore store(keychain);
    EXPECT_EQ(store.keychainAccounts("screenlogin-"), (std::vector<std::string>{"screenlogin-1", "screenlogin-2"}));

    std::map<std::string, std::string> table;
    KeychainStore agent(table);
    EXPECT_TRUE(agent.keychainAccounts("").empty());
    ASSERT_TRUE(agent.keychainWrite("s", "unattended-host"));
    EXPECT_EQ(agent.keychainRead("unattended-host").value, "s");
    ASSERT_TRUE(agent.keychainDelete("unattended-host"));
    EXPECT_EQ(agent.keychainRead("unattended-host").status, KeychainStore::kNotFound);
}

}  // namespace
}  // namespace kn
