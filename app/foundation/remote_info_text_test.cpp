#include <gtest/gtest.h>

#include <limits>

#include "app/foundation/remote_info.h"

using kn::JSONValue;
using kn::RemoteInfo;

TEST(GenericComputerName, KnowsNamesThatSayNothing) {
    struct Case {
        const char* name;
        bool generic;
    } cases[] = {
        {"DESKTOP-7H2K9QX", true}, {"MacBook-Pro.local", true}, {"MacBook Pro (2)", true}, {"iMac-3", true},
        {"mac_mini", true},        {"PC", true},                {"localhost", true},       {"Annas-MacBook-Pro", false},
        {"Office iMac", false},    {"desktop-abc", false},      {"", false},                {"Computer 12", true},
    };
    for (auto& c : cases) EXPECT_EQ(kn::isGenericComputerName(c.name), c.generic) << c.name;
}

TEST(DisplayName, PrefersTheComputerThenPersonAndModel) {
    struct Case {
        RemoteInfo info;
        const char* expected;
    } cases[] = {
        {{.computer = "Annas-MacBook-Pro"}, "Annas-MacBook-Pro"},
        {{.computer = "MacBook-Pro", .user = "Anna Smith", .details = {{"model_name", "MacBook Pro 14\u2033"}}},
         "Anna Smith \u2013 MacBook Pro 14\u2033"},
        {{.computer = "MacBook-Pro", .user = "admin", .account = "admin"}, "MacBook-Pro"},
        {{.computer = "  ", .user = "   ", .account = "guest", .model = "MacBookPro18,3"}, "MacBook Pro"},
        {{.computer = "imac", .account = "jo"}, "jo \u2013 imac"},
        {{}, ""},
    };
    for (auto& c : cases) EXPECT_EQ(c.info.displayName(), c.expected) << c.info.computer;
}

TEST(FriendlyModelName, CleansModelTexts) {
    struct Case {
        const char* model;
        const char* modelName;  // the "model_name" detail, or nullptr
        std::optional<std::string> expected;
    } cases[] = {
        {"MacBookPro99,1", nullptr, "MacBook Pro"},
        {"Mac99,1", nullptr, "Mac"},
        {"", "MacBook Pro 14\u2033 (2021)", "MacBook Pro 14\u2033"},
        {"LENOVO ThinkPad T14 Gen 2", nullptr, "Lenovo ThinkPad T14 Gen 2"},
        {"Dell Inc. Dell Latitude 5520", nullptr, "Dell Latitude 5520"},
        {"HP ProBook", nullptr, "HP ProBook"},
        {"To Be Filled By O.E.M.", nullptr, std::nullopt},
        {"", nullptr, std::nullopt},
        {"Inc. GmbH", nullptr, std::nullopt},
    };
    for (auto& c : cases) {
        RemoteInfo info{.model = c.model};
        if (c.modelName) info.details["model_name"] = c.modelName;
        EXPECT_EQ(info.friendlyModelName(), c.expected) << c.model;
    }
}

TEST(Labels, UserTitleProcessorAndMemory) {
    EXPECT_EQ((RemoteInfo{.user = "Anna Smith", .account = "anna"}).userLabel(), "Anna Smith (anna)");
    EXPECT_EQ((RemoteInfo{.user = "anna", .account = "anna"}).userLabel(), "anna");
    EXPECT_EQ((RemoteInfo{.account = "anna"}).userLabel(), "anna");
    EXPECT_EQ((RemoteInfo{.computer = "Office"}).title(), "Office");
    EXPECT_EQ((RemoteInfo{.computer = "Office", .user = "Anna"}).title(), "Anna on Office");

    RemoteInfo cpu{.details = {{"cpu", "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz"}, {"cores", 6}}};
    EXPECT_EQ(cpu.processorLabel(), "Intel Core i7-9750H CPU @ 2.60GHz \u00b7 6 cores");
    cpu.details["cores"] = 0;
    EXPECT_EQ(cpu.processorLabel(), "Intel Core i7-9750H CPU @ 2.60GHz");
    cpu.details["cores"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(cpu.processorLabel(), "Intel Core i7-9750H CPU @ 2.60GHz");
    EXPECT_EQ((RemoteInfo{.details = {{"cpu", "(R)"}}}).processorLabel(), std::nullopt);

    EXPECT_EQ((RemoteInfo{.details = {{"memory", 17179869184.0}}}).memoryLabel(), "16 GB");
    EXPECT_EQ((RemoteInfo{.details = {{"memory", 1e300}}}).memoryLabel(), std::nullopt);
    EXPECT_EQ((RemoteInfo{.details = {{"memory", "16 GB"}}}).memoryLabel(), std::nullopt);
}

TEST(DetailLines, RowsInOrderOnlyWhereAValueExists) {
    EXPECT_TRUE(RemoteInfo{}.detailLines().empty());
    EXPECT_TRUE((RemoteInfo{.details = {{"disk_free", 1e9}}}).detailLines().empty());

    RemoteInfo info;
    info.details = {{"disk_free", 250e9},   {"disk_total", 500e9}, {"disk_name", "root"},
                    {"ip", JSONValue::Array{"10.0.0.2", 5, "fe80::1"}},
                    {"screens", JSONValue::Array{}}, {"battery", 79.9},
                    {"serial", "C02X"},      {"app_version", "1.0.0"}, {"boot_time", 1e300}};
    auto rows = info.detailLines();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"Startup disk", "root \u00b7 250 GB free of 500 GB"}));
    EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"Serial number", "C02X"}));
    EXPECT_EQ(rows[2], (std::pair<std::string, std::string>{"IP address", "10.0.0.2, fe80::1"}));
    EXPECT_EQ(rows[3], (std::pair<std::string, std::string>{"Battery", "79 %"}));
    EXPECT_EQ(rows[4], (std::pair<std::string, std::string>{"Kestrelon version", "1.0.0"}));
}

TEST(LocalInfo, DescribesThisComputer) {
    auto info = RemoteInfo::local();
    EXPECT_FALSE(info.computer.empty());
    EXPECT_FALSE(info.account.empty());
    EXPECT_TRUE(info.details.empty());
    auto details = RemoteInfo::localDetails();
    EXPECT_EQ(details.at("platform"), JSONValue("linux"));
    RemoteInfo withDetails = info;
    withDetails.details = details;
    EXPECT_TRUE(withDetails.isMac());
}
