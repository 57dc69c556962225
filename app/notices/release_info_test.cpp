#include "app/notices/release_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/defaults/user_defaults.h"

using namespace kn;
using namespace std::chrono_literals;

namespace {

RemoteInfo withOs(std::string os, std::string platform = "") {
    RemoteInfo info;
    info.os = std::move(os);
    if (!platform.empty()) info.details["platform"] = platform;
    return info;
}

double seconds(dispatch::WallTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

class ReleaseInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kn-releases-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        defaults = std::make_unique<UserDefaults>(folder_ / "defaults.json", folder_ / "managed");
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    dispatch::ManualClock clock;
    std::unique_ptr<UserDefaults> defaults;

private:
    std::filesystem::path folder_;
};

}  // namespace

TEST(ReleasePlatform, LineFromTheRemoteSystem) {
    struct Case {
        RemoteInfo info;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {withOs("macOS 10.14.6"), "mac-sierra"},
        {withOs("macOS 11.7.10"), "mac-legacy"},
        {withOs("macOS 12.3"), "mac"},
        {withOs("macOS 12.2.1"), "mac-legacy"},
        {withOs("Mac OS X 10.9"), "mac-sierra"},
        {withOs("macOS 15.1"), "mac"},
        {withOs("macOS  15.1 "), "mac"},
        {withOs("macOS"), std::nullopt},
        {withOs("macOS Sonoma"), std::nullopt},
        {withOs("Windows 11 Pro"), "windows"},
        {withOs("", "windows"), "windows"},
        {withOs("Debian GNU/Linux 12 (bookworm)", "linux"), std::nullopt},
        {withOs("Android 14"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(releasePlatform(c.info), c.expected) << c.info.os;
}

TEST(ReleasePlatform, QuietUpdateThresholds) {
    EXPECT_FALSE(canUpdateQuietly("0.20.94", "windows"));
    EXPECT_TRUE(canUpdateQuietly("0.20.95", "windows"));
    EXPECT_FALSE(canUpdateQuietly("0.20.352", "mac"));
    EXPECT_TRUE(canUpdateQuietly("0.20.353", "mac"));
    EXPECT_TRUE(canUpdateQuietly("0.20.353", "mac-legacy"));
    EXPECT_TRUE(canUpdateQuietly("0.21", "mac-sierra"));
}

TEST_F(ReleaseInfoTest, TakesOnlyVersionTextsAndAnswersNewerLines) {
    ReleaseInfo releases(*defaults);
    releases.storeReleases(Json{{"windows", "0.20.400"},
                                {"mac", "0.20.400"},
                                {"five", "1.2.3.4.5"},
                                {"letter", "1.2a"},
                                {"seven", "1234567"},
                                {"six", "123456.1"},
                                {"number", 5}});
    EXPECT_EQ(releases.latestReleases(),
              (std::map<std::string, std::string>{{"windows", "0.20.400"}, {"mac", "0.20.400"}, {"six", "123456.1"}}));
    releases.storeReleases(Json("0.30"));  // not an object: nothing changes
    releases.storeReleases(std::nullopt);
    EXPECT_EQ(releases.latestReleases().size(), 3u);

    const std::string newer = "Newer version available: 0.20.400";
    const std::string accept = "Updates only when someone accepts it there.";
    struct Case {
        const char* version;
        const char* line;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"0.20.400", "mac", {}},
        {"0.20.1000", "mac", {}},
        {"0.20.94", "windows", {newer, accept}},
        {"0.20.95", "windows", {newer}},
        {"0.20.352", "mac", {newer, accept}},
        {"0.20.353", "mac", {newer}},
        {"0.1", "mac-legacy", {}},  // no entry for the line
    };
    for (const auto& c : cases)
        EXPECT_EQ(releases.newerVersionLines(c.version, c.line), c.expected) << c.version << " " << c.line;
    EXPECT_EQ(releases.newerRelease("0.20.399", "mac"), "0.20.400");
    EXPECT_EQ(releases.newerRelease("0.20.400", "mac"), std::nullopt);
}

TEST_F(ReleaseInfoTest, FirstSightingsAreKeptWrittenOnChangeAndForgottenAfterAYear) {
    auto start = dispatch::wallNow();
    {
        ReleaseInfo releases(*defaults);
        releases.storeReleases(Json{{"mac", "1.1"}});
    }
    auto seen = defaults->dictionary("releasesSeen");
    ASSERT_TRUE(seen.has_value());
    EXPECT_DOUBLE_EQ((*seen)["mac"]["1.1"].get<double>(), seconds(start));

    // Another process: the first sighting survives, the same release again writes nothing.
    ReleaseInfo releases(*defaults);
    clock.advance(24h);
    defaults->set("marker", true);
    releases.storeReleases(Json{{"mac", "1.1"}});
    EXPECT_EQ(defaults->dictionary("releasesSeen"), seen);
    EXPECT_EQ(releases.newerReleaseSince("1.0", "mac"), start);

    clock.advance(24h);
    releases.storeReleases(Json{{"mac", "1.2"}});
    EXPECT_EQ(releases.newerReleaseSince("1.0", "mac"), start);  // the earliest of the newer ones
    EXPECT_EQ(releases.newerReleaseSince("1.1", "mac"), start + 48h);
    EXPECT_EQ(releases.newerReleaseSince("1.2", "mac"), std::nullopt);

    // 1.1 was first seen more than 365 days before this change: it goes; 1.2 (just under) stays.
    clock.advance(365 * 24h - 24h);
    releases.storeReleases(Json{{"windows", "1.0"}});
    seen = defaults->dictionary("releasesSeen");
    EXPECT_FALSE((*seen)["mac"].contains("1.1"));
    EXPECT_TRUE((*seen)["mac"].contains("1.2"));
    // A newer release whose sighting was pruned meanwhile: since now.
    clock.advance(2 * 24h);
    releases.storeReleases(Json{{"windows", "1.1"}});
    ASSERT_FALSE(defaults->dictionary("releasesSeen")->at("mac").contains("1.2"));
    EXPECT_EQ(releases.newerReleaseSince("1.0", "mac"), dispatch::wallNow());
}

TEST_F(ReleaseInfoTest, AStoredTableOfAnotherShapeCountsAsEmpty) {
    defaults->set("releasesSeen", Json{{"mac", {{"1.0", "yesterday"}}}});
    ReleaseInfo releases(*defaults);
    releases.storeReleases(Json{{"mac", "1.0"}});
    EXPECT_EQ(defaults->dictionary("releasesSeen"), (Json{{"mac", {{"1.0", seconds(dispatch::wallNow())}}}}));
}
