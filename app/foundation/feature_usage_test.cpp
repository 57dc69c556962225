#include "app/foundation/feature_usage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"

using namespace std::chrono;
using namespace std::chrono_literals;
using kn::Feature;
using kn::FeatureUsage;
namespace fs = std::filesystem;
namespace d = kn::dispatch;

namespace {

class FeatureUsageTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("kn-usage-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        file = folder / "feature-usage.json";
    }
    void TearDown() override {
        usage.reset();
        defaults.reset();
        fs::remove_all(folder);
    }
    FeatureUsage& make(bool agent = false) {
        defaults = std::make_unique<kn::UserDefaults>(folder / "defaults.json", folder / "managed");
        usage = std::make_unique<FeatureUsage>(FeatureUsage::Options{file, defaults.get(), agent});
        return *usage;
    }
    FeatureUsage::DayRecord record(const std::string& day, const std::string& raw) {
        auto table = usage->pending();
        if (!table.count(day) || !table[day].count(raw)) return {0, 0, 0};
        return table[day][raw];
    }
    // Makes the sender answer with the given results in order, and counts the calls.
    void answerWith(std::vector<bool> results) {
        usage->setSender([this, results](FeatureUsage::DayTable table, FeatureUsage::Completion done) {
            sent.push_back(std::move(table));
            sentAt.push_back(duration<double>(d::wallNow().time_since_epoch()).count());
            done(results[std::min(sent.size() - 1, results.size() - 1)]);
        });
    }

    fs::path folder, file;
    std::unique_ptr<kn::UserDefaults> defaults;
    std::unique_ptr<FeatureUsage> usage;
    std::vector<FeatureUsage::DayTable> sent;
    std::vector<double> sentAt;
};

d::WallTime at(int y, unsigned m, unsigned day, int hour = 12, int minute = 0) {
    return sys_days{year{y} / month{m} / std::chrono::day{day}} + hours(hour) + minutes(minute);
}

}  // namespace

TEST_F(FeatureUsageTest, MarksTheFirstUseOfADayAndOfAMonth) {
    d::ManualClock clock(at(2026, 3, 10));
    auto& u = make();
    u.count(Feature::sessionScreen, 2);
    u.count(Feature::sessionScreen);
    clock.runUntilIdle();
    EXPECT_EQ(record("2026-03-10", "session_screen"), (FeatureUsage::DayRecord{3, 1, 1}));
    EXPECT_EQ(record("2026-03-10", "technician_any"), (FeatureUsage::DayRecord{2, 1, 1}));

    clock.setWallTime(at(2026, 3, 11));
    u.count(Feature::sessionScreen);
    clock.runUntilIdle();
    clock.setWallTime(at(2026, 4, 1));
    u.count(Feature::sessionScreen);
    clock.runUntilIdle();
    EXPECT_EQ(record("2026-03-11", "session_screen"), (FeatureUsage::DayRecord{1, 1, 0}));
    EXPECT_EQ(record("2026-04-01", "session_screen"), (FeatureUsage::DayRecord{1, 1, 1}));
}

TEST_F(FeatureUsageTest, TotalsFollowThePrefixAndAmountsCountOnce) {
    d::ManualClock clock(at(2026, 3, 10));
    auto& u = make();
    u.count(Feature::hostSession);
    u.count(Feature::customerShare);
    u.count(Feature::customerMicRequested);
    u.count(Feature::aiTokensIn, 1500);
    u.count(Feature::sessionFiles, 0);
    u.count(Feature::sessionFiles, -3);
    clock.runUntilIdle();
    EXPECT_EQ(record("2026-03-10", "customer_any")[0], 3);
    EXPECT_EQ(record("2026-03-10", "technician_any")[0], 1);
    EXPECT_EQ(record("2026-03-10", "ai_tokens_in")[0], 1500);
    EXPECT_EQ(record("2026-03-10", "session_files")[0], 0);
}

TEST_F(FeatureUsageTest, DaysAreUTCDays) {
    setenv("TZ", "Pacific/Auckland", 1);
    d::ManualClock clock(at(2026, 3, 10, 23, 30));
    auto& u = make();
    u.count(Feature::chatMessage);
    clock.runUntilIdle();
    clock.advance(1h);
    u.count(Feature::chatMessage);
    clock.runUntilIdle();
    unsetenv("TZ");
    EXPECT_EQ(record("2026-03-10", "chat_message"), (FeatureUsage::DayRecord{1, 1, 1}));
    EXPECT_EQ(record("2026-03-11", "chat_message"), (FeatureUsage::DayRecord{1, 1, 0}));
}

TEST_F(FeatureUsageTest, ASuccessfulSendKeepsUsesCountedMeanwhile) {
    d::ManualClock clock(at(2026, 3, 10));
    auto& u = make();
    FeatureUsage::Completion held;
    u.setSender([&](FeatureUsage::DayTable table, FeatureUsage::Completion done) {
        sent.push_back(std::move(table));
        held = std::move(done);
    });
    u.count(Feature::fileSent);
    clock.advance(59s);
    EXPECT_TRUE(sent.empty());  // never before 60 s
    clock.advance(2s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["2026-03-10"]["file_sent"], (FeatureUsage::DayRecord{1, 1, 1}));
    u.count(Feature::fileSent, 2);  // arrives while the send is under way
    clock.runUntilIdle();
    held(true);
    clock.runUntilIdle();
    EXPECT_EQ(record("2026-03-10", "file_sent"), (FeatureUsage::DayRecord{2, 0, 0}));
    EXPECT_DOUBLE_EQ(u.nextSend(), duration<double>(at(2026, 3, 10).time_since_epoch()).count() + 61 + 3600);

    clock.advance(1h);
    ASSERT_EQ(sent.size(), 2u);
    held(true);
    clock.runUntilIdle();
    EXPECT_TRUE(u.pending().empty());
    // The file holds the state after a save.
    clock.advance(10s);
    auto stored = kn::Json::parse(std::ifstream(file));
    EXPECT_TRUE(stored["pending"].empty());
    EXPECT_EQ(stored["last"]["file_sent"], "2026-03-10");
}

TEST_F(FeatureUsageTest, FailedSendsBackOffUpToSixHours) {
    d::ManualClock clock(at(2026, 3, 10));
    auto& u = make();
    answerWith({false});
    u.count(Feature::speedTest);
    clock.advance(61s);
    double expected[] = {600, 1200, 2400, 4800, 9600, 19200, 21600, 21600, 21600};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        ASSERT_EQ(sent.size(), i + 1);
        EXPECT_DOUBLE_EQ(u.nextSend() - sentAt.back(), expected[i]) << "failure " << i + 1;
        clock.advance(seconds(static_cast<int>(expected[i])));
    }
    // Failure 1000 and beyond still wait six hours.
    // (A fresh use each time: days older than 14 days leave the table, and an empty table sends nothing.)
    for (int i = 0; i < 1000; ++i) {
        u.count(Feature::speedTest);
        clock.advance(21600s);
    }
    EXPECT_GT(sent.size(), 1000u);
    EXPECT_DOUBLE_EQ(u.nextSend() - sentAt.back(), 21600);
}

TEST_F(FeatureUsageTest, SendsDropDaysOlderThanFourteenDays) {
    d::ManualClock clock(at(2026, 3, 1));
    auto& u = make();
    answerWith({false, true});
    u.count(Feature::vpn);  // 20 days old at the send
    clock.runUntilIdle();
    clock.setWallTime(at(2026, 3, 7));
    u.count(Feature::vpn);  // 14 days old
    clock.runUntilIdle();
    clock.setWallTime(at(2026, 3, 18));
    u.count(Feature::vpn);  // 3 days old
    clock.runUntilIdle();
    clock.setWallTime(at(2026, 3, 21));
    clock.advance(61s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 2u);
    EXPECT_FALSE(sent[0].count("2026-03-01"));
    EXPECT_TRUE(sent[0].count("2026-03-07"));
}

TEST_F(FeatureUsageTest, SharingOffDeletesTheFileAndCountsNothing) {
    d::ManualClock clock(at(2026, 3, 10));
    auto& u = make();
    u.count(Feature::macro);
    clock.advance(6s);
    ASSERT_TRUE(fs::exists(file));
    u.setSharing(false);
    clock.runUntilIdle();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(u.isSharing());
    u.count(Feature::macro);
    clock.advance(2min);
    EXPECT_TRUE(u.pending().empty());
    EXPECT_FALSE(fs::exists(file));
    u.setSharing(true);
    u.count(Feature::macro);
    clock.runUntilIdle();
    EXPECT_EQ(record("2026-03-10", "macro"), (FeatureUsage::DayRecord{1, 1, 1}));
}

TEST_F(FeatureUsageTest, LoadsAWholeFileOrNothing) {
    d::ManualClock clock(at(2026, 3, 10));
    std::ofstream(file) << R"({"pending":{"2026-03-09":{"vpn":[4,1,1]}},"last":{"vpn":"2026-03-09"}})";
    make().start();
    clock.runUntilIdle();
    EXPECT_TRUE(usage->pending().empty());  // "nextSend" missing: ignored as a whole

    std::ofstream(file) << R"({"pending":{"2026-03-09":{"vpn":[4,1,1]}},"last":{"vpn":"2026-03-09"},"nextSend":0})";
    make().start();
    clock.runUntilIdle();
    usage->count(Feature::vpn);
    clock.runUntilIdle();
    EXPECT_EQ(record("2026-03-09", "vpn"), (FeatureUsage::DayRecord{4, 1, 1}));
    EXPECT_EQ(record("2026-03-10", "vpn"), (FeatureUsage::DayRecord{1, 1, 0}));
}

TEST_F(FeatureUsageTest, TheLoginWindowAgentCountsNothing) {
    d::ManualClock clock(at(2026, 3, 10));
    auto& u = make(true);
    u.count(Feature::hostSession);
    clock.advance(2min);
    EXPECT_TRUE(u.pending().empty());
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(FeatureUsageTest, SearchFieldsCountOncePerNonEmptyRun) {
    d::ManualClock clock(at(2026, 3, 10));
    auto& u = make();
    for (auto text : {"a", "ab", "abc", "", "x"}) u.countFirstUse(Feature::bookSearched, text);
    clock.runUntilIdle();
    EXPECT_EQ(record("2026-03-10", "book_searched")[0], 2);
}

TEST(FeatureRawValues, RoundTripAndUnknownNames) {
    for (std::size_t i = 0; i < kn::kFeatureCount; ++i) {
        auto f = static_cast<Feature>(i);
        EXPECT_EQ(kn::featureFromRawValue(kn::rawValue(f)), f);
    }
    EXPECT_EQ(kn::rawValue(Feature::sessionScreen), "session_screen");
    EXPECT_EQ(kn::rawValue(Feature::customerAny), "customer_any");
    EXPECT_EQ(kn::featureFromRawValue("manage_tab_nothing"), std::nullopt);
}
