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

TEST_F(AccessSettingsTest, VerifiedCompanies) {
    AccessSettings access(*defaults);
    EXPECT_TRUE(access.companyAllowed(std::nullopt));
    (void)defaults->set("allowedTeamDomains", Json{"https://www.Example.com/", "example.com", "word", "10.1.2.3"});
    EXPECT_EQ(access.allowedTeamDomains(), (std::vector<std::string>{"example.com", "example.com"}));
    struct Case {
        std::optional<std::string> domain;
        bool allowed;
    } cases[] = {{std::nullopt, false}, {"EXAMPLE.com", true}, {"it.example.com", true}, {"badexample.com", false},
                 {"", false}, {"example.org", false}};
    for (auto& c : cases) EXPECT_EQ(access.companyAllowed(c.domain), c.allowed) << c.domain.value_or("-");
    // Only invalid entries: as good as none.
    (void)defaults->set("allowedTeamDomains", Json{"word", "10.1.2.3"});
    EXPECT_TRUE(access.companyAllowed(std::nullopt));
}

TEST(AccessSettingsHelpers, CleanDomainMatchesAndEntries) {
    struct Domain {
        const char* in;
        const char* out;
    } domains[] = {
        {"  HTTPS://user:pw@WWW.Example.COM:8443/path?q=1#x ", "example.com"},
        {"example.com...", "example.com"},
        {"mail.example.co.uk", "mail.example.co.uk"},
        {"example", ""},
        {"192.168.1.1", ""},
        {"my_host.example.com", ""},
        {"bücher.de", ""},
        {".example.com", ""},
        {"a..b.com", ""},
        {"123.example", "123.example"},
        {"", ""},
    };
    for (auto& d : domains) EXPECT_EQ(AccessSettings::cleanDomain(d.in), d.out) << d.in;

    struct Match {
        const char* pattern;
        const char* value;
        bool match;
    } matches[] = {
        {"a*a", "a", false},     {"a*a", "aa", true},           {"*", "", true},
        {"192.168.1.*", "192.168.1.77", true}, {"192.168.1.*", "192.168.10.1", false},
        {"12*", "123456789", true}, {"12*", "212", false},      {"a*b*c", "axxbyyc", true},
        {"a*b*c", "acb", false}, {"abc", "abc", true},          {"abc", "ABC", false},
        {"**", "x", true},
    };
    for (auto& m : matches) EXPECT_EQ(AccessSettings::matches(m.pattern, m.value), m.match) << m.pattern << " " << m.value;

    struct Entry {
        const char* in;
        const char* out;
        bool id;
    } entries[] = {
        {"  123 456 789\t", "123456789", true}, {"12 *", "12*", true}, {"*", "*", false},
        {"123-456-789", "123-456-789", false}, {" 192.168.1.* ", "192.168.1.*", false},
        {"١٢٣ ٤٥٦", "١٢٣٤٥٦", true},          {"  ", "", false},
    };
    for (auto& e : entries) {
        EXPECT_EQ(AccessSettings::normalizeEntry(e.in), e.out) << e.in;
        EXPECT_EQ(AccessSettings::isIDEntry(AccessSettings::normalizeEntry(e.in)), e.id) << e.in;
    }
}

TEST_F(AccessSettingsTest, CheckTable) {
    AccessSettings access(*defaults);
    struct Case {
        Json block, allow;
        const char* mode;
        std::optional<std::string> id;
        std::string address;
        Access want;
    } cases[] = {
        {Json{"123456789"}, Json{"123456789"}, "allowlist", "123456789", "1.1.1.1", Access::blocked},  // block wins
        {Json{"12*"}, Json::array(), "everyone", "129999999", "1.1.1.1", Access::blocked},
        {Json{"12*"}, Json::array(), "everyone", std::nullopt, "12.0.0.1", Access::allowed},  // no ID: ID entries skip
        {Json{"*"}, Json::array(), "everyone", std::nullopt, "unknown", Access::blocked},
        {Json{"FE80::1"}, Json::array(), "everyone", std::nullopt, "fe80::1", Access::blocked},
        {Json::array(), Json::array(), "allowlist", "123456789", "1.1.1.1", Access::notAllowed},
        {Json::array(), Json{"192.168.1.*"}, "allowlist", std::nullopt, "192.168.1.9", Access::allowed},
        {Json::array(), Json{"192.168.1.*"}, "allowlist", "555", "10.0.0.1", Access::notAllowed},
        {Json::array(), Json{"192.168.1.*"}, "Allowlist", "555", "10.0.0.1", Access::allowed},
        {"not a list", Json::array(), "everyone", "1", "1.1.1.1", Access::allowed},
    };
    for (auto& c : cases) {
        (void)defaults->set("accessBlocklist", c.block);
        (void)defaults->set("accessAllowlist", c.allow);
        (void)defaults->set("accessMode", c.mode);
        EXPECT_EQ(access.check(c.id, c.address), c.want) << c.block << c.allow << c.id.value_or("-") << c.address;
    }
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
