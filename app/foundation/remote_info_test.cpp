#include "app/foundation/remote_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/foundation/numeric_compare.h"

using kn::Json;
using kn::JSONValue;
using kn::RemoteInfo;

TEST(RemoteInfoJson, WritesOneFlatObjectWithDetailsBesideTheTexts) {
    RemoteInfo info{.computer = "Office", .os = "Windows 11 Pro"};
    info.details = {{"platform", "windows"}, {"cores", 8}, {"os", "overwritten?"}};
    Json json = info.toJson();
    EXPECT_EQ(json.dump(), R"({"account":"","computer":"Office","cores":8,"model":"","os":"Windows 11 Pro","platform":"windows","user":""})");
}

TEST(RemoteInfoJson, ReadingDegradesWrongMembersAndFailsOnlyOnANonObject) {
    auto info = RemoteInfo::fromJson(Json::parse(R"({"computer":"Mac","user":5,"extra":{"a":[1,true,null]}})"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->computer, "Mac");
    EXPECT_EQ(info->user, "");
    ASSERT_EQ(info->details.size(), 1u);
    JSONValue expected(JSONValue::Object{{"a", JSONValue::Array{1, true, nullptr}}});
    EXPECT_EQ(info->details.at("extra"), expected);
    EXPECT_FALSE(RemoteInfo::fromJson(Json::array()));
    EXPECT_FALSE(RemoteInfo::fromJson(Json("text")));
}

TEST(RemoteInfoJson, ARoundTripKeepsEverything) {
    RemoteInfo info{"Office", "Anna", "anna", "macOS 14.5", "Mac14,2", {}};
    info.details = {{"ip", JSONValue::Array{"10.0.0.2"}}, {"memory", 17179869184.0}, {"ratio", 1.5}, {"none", nullptr}};
    auto back = RemoteInfo::fromJson(Json::parse(info.toJson().dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, info);
}

TEST(JSONValueNumbers, WholeNumbersBelow9e15AreIntegers) {
    struct Case {
        double value;
        const char* written;
    } cases[] = {{1.5, "1.5"}, {3.0, "3"}, {1e16, "1e+16"}, {-0.0, "0"}, {8999999999999999.0, "8999999999999999"},
                 {9e15, "9e+15"}, {-42.0, "-42"}, {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"}};
    for (auto& c : cases) EXPECT_EQ(JSONValue(c.value).toJson().dump(), c.written) << c.value;
}

TEST(JSONValueReading, BooleansStayBooleansAndDeepNestingFailsCleanly) {
    auto v = JSONValue::parse(R"([true, 1, "x", null, {"k": false}])");
    ASSERT_TRUE(v);
    auto& a = *v->array();
    EXPECT_EQ(a[0].kind(), JSONValue::Kind::boolean);
    EXPECT_EQ(a[1].kind(), JSONValue::Kind::number);
    EXPECT_EQ(a[4].object()->at("k"), JSONValue(false));

    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_FALSE(JSONValue::parse(deep));
    EXPECT_FALSE(JSONValue::parse("{\"a\": "));
    std::string ok = std::string(64, '[') + std::string(64, ']');
    EXPECT_TRUE(JSONValue::parse(ok));
    std::string tooDeep = std::string(66, '[') + std::string(66, ']');
    EXPECT_FALSE(JSONValue::parse(tooDeep));
    // Brackets inside strings do not count.
    EXPECT_TRUE(JSONValue::parse("\"" + std::string(1000, '[') + "\""));
    // A deep document already parsed elsewhere is refused by the reader too, and fromAny gives null.
    Json nested = Json::array();
    for (int i = 0; i < 100; ++i) nested = Json::array({nested});
    EXPECT_FALSE(JSONValue::fromJson(nested));
    EXPECT_TRUE(JSONValue::fromAny(nested).isNull());
}

TEST(JSONValueEquality, NaNEqualsNothing) {
    RemoteInfo a{.computer = "x"}, b{.computer = "x"};
    a.details["n"] = std::nan("");
    b.details["n"] = std::nan("");
    EXPECT_NE(a, b);
    EXPECT_NE(JSONValue(1), JSONValue(true));
    EXPECT_EQ(JSONValue(nullptr), JSONValue());
}

TEST(RemoteInfoMessage, TakesDetailsFromTheInfoMessage) {
    auto info = RemoteInfo::fromMessage(Json::parse(R"({"t":"info","computer":"Office","cpu":"M2","battery":80})"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->details.size(), 2u);
    EXPECT_EQ(info->details.at("cpu"), JSONValue("M2"));
    EXPECT_EQ(info->details.at("battery"), JSONValue(80));
    EXPECT_FALSE(RemoteInfo::fromMessage(Json::parse(R"({"t":"info","user":"x"})")));
    EXPECT_FALSE(RemoteInfo::fromMessage(Json::parse(R"({"computer":5})")));
    RemoteInfo r{"a", "b", "c", "d", "e", {{"cpu", "x"}}};
    EXPECT_EQ(r.infoMessage().dump(), R"({"account":"c","computer":"a","model":"e","os":"d","t":"info","user":"b"})");
}

TEST(RemoteInfoPlatform, WindowsAndMacByPlatformOrSystemText) {
    struct Case {
        const char* platform;  // nullptr: no platform detail
        const char* os;
        bool windows, mac;
    } cases[] = {
        {nullptr, "Windows 11 Pro", true, false},    {"windows", "macOS 14.5", true, true},
        {"Windows", "", false, false},               {nullptr, "Mac OS X 10.15.7", false, true},
        {nullptr, "macos 14", false, false},         {"mac", "", false, true},
        {"linux", "Debian GNU/Linux 12 (bookworm)", false, true},
        {nullptr, "Debian GNU/Linux 12 (bookworm)", false, false},
    };
    for (auto& c : cases) {
        RemoteInfo info{.os = c.os};
        if (c.platform) info.details["platform"] = c.platform;
        EXPECT_EQ(info.isWindows(), c.windows) << c.os;
        EXPECT_EQ(info.isMac(), c.mac) << c.os;
    }
}

TEST(RemoteInfoVersion, ComparesVersionsNumerically) {
    auto with = [](JSONValue v) {
        RemoteInfo info;
        info.details["app_version"] = v;
        return info;
    };
    EXPECT_TRUE(with("0.20.176").hasAppVersion("0.20.22"));
    EXPECT_TRUE(with("0.20.22").hasAppVersion("0.20.22"));
    EXPECT_FALSE(with("0.20.9").hasAppVersion("0.20.22"));
    EXPECT_FALSE(with(0.21).hasAppVersion("0.20.22"));
    EXPECT_FALSE(RemoteInfo{}.hasAppVersion("0.1"));
}

TEST(NumericCompare, DigitRunsCompareByValue) {
    using std::strong_ordering;
    struct Case {
        const char *a, *b;
        strong_ordering expected;
    } cases[] = {
        {"0.20.176", "0.20.22", strong_ordering::greater}, {"0.20.9", "0.20.22", strong_ordering::less},
        {"1.10", "1.9", strong_ordering::greater},          {"1.2", "1.2", strong_ordering::equal},
        {"1.2", "1.2.1", strong_ordering::less},             {"file10", "file2", strong_ordering::greater},
        {"B", "a", strong_ordering::less},                   {"1.02", "1.2", strong_ordering::equal},
        {"", "0", strong_ordering::less},                    {"99999999999999999999999", "100000000000000000000000", strong_ordering::less},
    };
    for (auto& c : cases) EXPECT_EQ(kn::compareNumeric(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}
