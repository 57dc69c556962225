#include "host/permissions/entry_keys.h"

#include <gtest/gtest.h>

#include "host/permissions/counting_keychain.h"

namespace kn {
namespace {

using testing::CountingKeychain;


constexpr const char* kA = "aaaaaaaa-0000-4000-8000-000000000001";

TEST(EntryKeys, RepeatedValuesCostNothingAndRefusedReadsWriteNothing) {
    dispatch::ManualClock clock;
    CountingKeychain keychain;
    keychain.items["unattended-host"] = "x";  // the listing is not empty
    KeychainStore store(keychain);
    std::vector<std::string> notes;
    EntryKeys keys(store, [&](const std::string& uuid) { notes.push_back(uuid); });

    keys.storeEntryPassword(std::string("k1"), kA);
    keys.storeEntryPassword(std::string("k1"), kA);
    EXPECT_EQ(keychain.writes, 1);
    EXPECT_EQ(keychain.items["entry-AAAAAAAA-0000-4000-8000-000000000001"], "k1");
    EXPECT_EQ(notes.size(), 2u);

    // Removing a key that another computer never had reads once (from memory) and writes nothing.
    keys.storeEntryPassword(std::nullopt, "bbbbbbbb-0000-4000-8000-000000000002");
    keys.storeEntryPassword(std::nullopt, "bbbbbbbb-0000-4000-8000-000000000002");
    EXPECT_EQ(keychain.removes, 0);

    // A key changed elsewhere is not overwritten by a repeat of the noted value; a new value is written.
    keychain.items["entry-AAAAAAAA-0000-4000-8000-000000000001"] = "elsewhere";
    keys.storeEntryPassword(std::string("k1"), kA);
    EXPECT_EQ(keychain.writes, 1);
    keys.storeEntryPassword(std::string("k2"), kA);
    EXPECT_EQ(keychain.writes, 2);

    std::vector<EntryKeys::Entry> book{{"111", "cccccccc-0000-4000-8000-000000000003"}, {"222", kA}, {"222", "dd"}};
    EXPECT_EQ(keys.savedEntryPassword("222", &book), "k2");
    EXPECT_EQ(keys.savedEntryPassword("222", nullptr), std::nullopt);

    // The batch runs later, in order, and notes nothing.
    keys.storeEntryPasswords({{kA, std::string("k3")}, {kA, std::nullopt}});
    clock.runUntilIdle();
    EXPECT_EQ(notes.size(), 6u);
    EXPECT_FALSE(keychain.items.contains("entry-AAAAAAAA-0000-4000-8000-000000000001"));
}

TEST(EntryKeys, AnUnreadableItemIsLeftAloneAndReadAgainNextTime) {
    dispatch::ManualClock clock;
    CountingKeychain keychain;
    keychain.items["entry-" + std::string("AAAAAAAA-0000-4000-8000-000000000001")] = "old";
    KeychainStore store(keychain);
    EntryKeys keys(store);
    keychain.failReads = true;
    keys.storeEntryPassword(std::string("new"), kA);
    EXPECT_EQ(keychain.writes, 0);
    keychain.failReads = false;
    keys.storeEntryPassword(std::string("new"), kA);
    EXPECT_EQ(keychain.writes, 1);
}

}  // namespace
}  // namespace kn
