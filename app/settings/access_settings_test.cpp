#include "app/settings/access_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kn {
namespace {

using Access = AccessSettings::Access;

class AccessSettingsTest : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-access-" + std::to_string(::getpid()));
    std::unique_ptr<UserDefaults> defaults;
    void SetUp() override {
        std::filesystem::create_directories(dir / "managed");
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(AccessSettingsTest, BlockAndAllowListsByIDAndIP) {
    AccessSettings access(*defaults);
    (void)defaults->set("accessBlocklist", Json{" 123 456 789 ", "10.0.0.9", "FE80::1"});
    struct Case {
        std::optional<std::string> id;
        std::string ip;
        std::optional<std::string> lan;
        Access want;
    } blockCases[] = {
        {"123456789", "1.2.3.4", std::nullopt, Access::blocked},
        {std::nullopt, "10.0.0.9", std::nullopt, Access::blocked},
        {std::nullopt, "fe80::1", std::nullopt, Access::blocked},
        {"987654321", "1.2.3.4", std::nullopt, Access::allowed},
        // Over the LAN there is no caller ID, but the stated "from" still meets the block list.
        {std::nullopt, "192.168.1.2", "123456789", Access::blocked},
        {std::nullopt, "192.168.1.2", "555555555", Access::allowed},
    };
    for (auto& c : blockCases) EXPECT_EQ(access.checkAccess(c.id, c.ip, c.lan), c.want) << c.id.value_or("") << " " << c.ip;

    (void)defaults->set("accessMode", "allowlist");
    (void)defaults->set("accessAllowlist", Json{"111222333", "192.168.1.7"});
    EXPECT_EQ(access.checkAccess("111222333", "1.1.1.1"), Access::allowed);
    EXPECT_EQ(access.checkAccess(std::nullopt, "192.168.1.7"), Access::allowed);
    EXPECT_EQ(access.checkAccess("222333444", "1.1.1.1"), Access::notOnAllowList);
    // A stated LAN ID never admits.
    EXPECT_EQ(access.checkAccess(std::nullopt, "192.168.1.8", "111222333"), Access::notOnAllowList);

    access.blockRequestsFrom("444555666");
    access.blockRequestsFrom("444555666");
    EXPECT_EQ(defaults->stringArray("accessBlocklist")->size(), 4u);
}

TEST_F(AccessSettingsTest, VerifiedTeams) {
    AccessSettings access(*defaults);
    EXPECT_TRUE(access.verifiedTeamAllowed(std::nullopt));
    (void)defaults->set("allowedTeamDomains", Json{"https://www.Example.com/", "example.com", "corp.org"});
    EXPECT_EQ(access.allowedTeamDomains(), (std::vector<std::string>{"example.com", "corp.org"}));
    EXPECT_FALSE(access.verifiedTeamAllowed(std::nullopt));
    EXPECT_TRUE(access.verifiedTeamAllowed("EXAMPLE.com"));
    EXPECT_TRUE(access.verifiedTeamAllowed("it.example.com"));
    EXPECT_FALSE(access.verifiedTeamAllowed("badexample.com"));
}

TEST_F(AccessSettingsTest, ManagedFeatures) {
    std::ofstream(dir / "managed" / "policy.json") << R"({"allowTerminal": false, "allowFileTransfer": "no"})";
    UserDefaults managed(dir / "defaults.json", dir / "managed");
    EXPECT_FALSE(ManagedSettings::managedValue(managed, ManagedSettings::terminal));
    EXPECT_TRUE(ManagedSettings::managedValue(managed, ManagedSettings::fileTransfer));
    EXPECT_TRUE(ManagedSettings::managedValue(managed, ManagedSettings::microphone));
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {
// Only a plain numeric ID is blocked: a LAN requester states its own, and "*" or "12*" must not turn
// into an entry that refuses everyone.
TEST_F(AccessSettingsTest, BlockingStoresOnlyNumericIDs) {
    AccessSettings access(*defaults);
    for (const char* id : {"*", "12*", "", "١٢٣", "123 456", "123456789", "123456789"}) access.blockRequestsFrom(id);
    EXPECT_EQ(defaults->stringArray("accessBlocklist"), std::vector<std::string>{"123456789"});
    EXPECT_EQ(access.checkAccess("987654321", "1.2.3.4"), Access::allowed);
}
}  // namespace
}  // namespace kn
