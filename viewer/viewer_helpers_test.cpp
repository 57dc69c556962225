// The small helpers, at the edges their callers meet.

#include "viewer/viewer_helpers.h"

#include <gtest/gtest.h>

#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using Parts = std::vector<std::string>;

TEST(ViewerHelpers, SplitPath) {
    struct Row {
        std::string text;
        int maxSplits;
        bool omitEmpty;
        Parts parts;
    };
    const std::vector<Row> rows{
        {R"(C:\Users\ada\Desktop)", 1, true, {"C:", R"(Users\ada\Desktop)"}},
        {"/Users/ada/", 10, true, {"Users", "ada"}},
        {"/Users/ada/", 10, false, {"", "Users", "ada", ""}},
        {"//a//b", 1, true, {"a", "/b"}},
        {"a/b", 0, true, {"a/b"}},
        {"a/b", -1, true, {"a/b"}},
        {"", 3, true, {}},
        {"", 3, false, {""}},
    };
    for (const auto& row : rows) EXPECT_EQ(splitPath(row.text, row.maxSplits, row.omitEmpty), row.parts) << row.text;
}

TEST(ViewerHelpers, MessageReaders) {
    auto list = Json::parse(R"([{"path":"/a","dir":true},{"path":"/b"},{"dir":true},{"path":3},7])");
    EXPECT_EQ(readPathList(list), (std::vector<std::pair<std::string, bool>>{{"/a", true}, {"/b", false}}));
    auto warnings = Json::parse(R"([{"level":"warn","text":"Disk full"},{"text":5},{}])");
    EXPECT_EQ(readSystemWarnings(warnings),
              (std::vector<std::pair<std::string, std::string>>{{"warn", "Disk full"}, {"info", ""}, {"info", ""}}));
    EXPECT_EQ(boolValues(Json::parse(R"({"t":"perm","control":false,"mic":true,"n":1})")),
              (std::map<std::string, bool>{{"control", false}, {"mic", true}}));
}

TEST(ViewerHelpers, TextsAndNumbers) {
    EXPECT_EQ(percentText(0.123), "12 %");
    EXPECT_EQ(percentText(0.5), "50 %");
    EXPECT_FALSE(percentText(std::nullopt));
    EXPECT_EQ(milliseconds(0.0025), 3);
    EXPECT_EQ(milliseconds(-0.0025), -3);
    EXPECT_EQ(parenthesized(std::string("relay")), " (relay)");
    EXPECT_EQ(unlockedText(std::string("ada")), "Unlocked at the remote Mac with the password of ada.");
    EXPECT_EQ(dateFromSeconds(86400.0)->time_since_epoch(), std::chrono::hours(24));
    EXPECT_EQ(vpnThirdOctets({"10.78.3.1", "fe80::1", "192.168.80.7", "nonsense"}), (std::vector<int>{3, 80}));
    EXPECT_EQ(sampleRates({{1.0, 10}, {2.0, 0}}, {{1.01, 20}, {3.0, 50}}), (std::vector<double>{200, 50}));
    EXPECT_TRUE(colorsFarApart({{10, 10, 10}}, {{10, 12, 10}}));
    EXPECT_FALSE(colorsFarApart({{10, 10, 10}}, {{11, 9, 10}}));
    EXPECT_EQ(largestChannelDifferences({{{1, 2, 3}, std::vector<int>{1, 7, 0}}, {{}, std::vector<int>{}}, {{1}, std::nullopt}}),
              (std::vector<int>{5, 0, -1}));
}

TEST(ViewerHelpers, PriorityRateFollowsTheSetting) {
    ViewerParts parts;
    (void)parts.defaults.remove("sessionPriority");
    EXPECT_EQ(meetsPriorityRate(0.2, parts.defaults), true);
    EXPECT_EQ(meetsPriorityRate(0.1, parts.defaults), false);
    (void)parts.defaults.set("sessionPriority", 9);  // counts as 4: 1/20 s
    EXPECT_EQ(meetsPriorityRate(0.05, parts.defaults), true);
    EXPECT_FALSE(meetsPriorityRate(std::nullopt, parts.defaults));
    (void)parts.defaults.remove("sessionPriority");
}

TEST(ViewerHelpers, TransportStats) {
    webrtc::StatsReport report;
    report.entries = {{"a", "candidate-pair"}, {"t1", "transport"}, {"t2", "transport"}};
    ASSERT_TRUE(firstTransportStats(report));
    EXPECT_EQ(firstTransportStats(report)->id, "t1");
    EXPECT_EQ(transportStats(report).size(), 2u);
    EXPECT_FALSE(firstTransportStats({}));
}

}  // namespace
}  // namespace kn::test
