#include "platform/system/software_updates.h"

#include <gtest/gtest.h>

namespace kn::system {
namespace {

TEST(SoftwareUpdates, ReadsTheUpgradableLines) {
    auto items = parseUpgradable(
        "Listing...\n"
        "bash/stable-security 5.2.15-2+b7 amd64 [upgradable from: 5.2.15-2+b2]\n"
        "linux-image-amd64/stable 6.1.76-1 amd64 [upgradable from: 6.1.69-1]\n"
        "WARNING: apt does not have a stable CLI interface.\n"
        "-rf/stable 1 amd64 [upgradable from: 0]\n"
        "broken-line [upgradable from: 1]\n");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].label, "bash");
    EXPECT_EQ(items[0].version, "5.2.15-2+b7");
    EXPECT_TRUE(items[0].recommended);
    EXPECT_FALSE(items[0].restart);
    EXPECT_EQ(items[1].label, "linux-image-amd64");
    EXPECT_TRUE(items[1].restart);
    EXPECT_FALSE(items[1].recommended);
}

TEST(SoftwareUpdates, OnlyPackageNamesReachTheTools) {
    for (const char* good : {"bash", "libc6", "g++-12", "lib32z1", "python3.11"}) EXPECT_TRUE(isPackageName(good)) << good;
    for (const char* bad : {"", "-y", "--purge", "../x", "a b", "Bash", "a;b", "/bin/sh"}) EXPECT_FALSE(isPackageName(bad)) << bad;
    auto refused = installSoftwareUpdate("--reinstall", std::nullopt, std::nullopt, {});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error);
}

}  // namespace
}  // namespace kn::system
