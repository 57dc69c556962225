#include "host/controller/data_limits.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kn {
namespace {

class DataLimitsTest : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-limits-" + std::to_string(::getpid()));
    UserDefaults defaults{dir / "defaults.json", dir / "managed"};
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(DataLimitsTest, ReadingRuleAndLabels) {
    struct Case {
        Json value;
        double limit;
        const char* label;
    } cases[] = {
        {nullptr, 0, "No limit"},         {0, 0, "No limit"},         {-5, 0, "No limit"},
        {"nan", 0, "No limit"},           {64000, 64000, "64 kbit/s"}, {999500, 999500, "1000 kbit/s"},
        {1500000, 1500000, "1.5 Mbit/s"}, {2000000, 2e6, "2 Mbit/s"}, {1e12, 1e10, "10000 Mbit/s"},
    };
    for (auto& c : cases) {
        (void)defaults.set("dataLimitUp", c.value);
        EXPECT_EQ(uploadLimit(defaults), c.limit) << c.value;
        EXPECT_EQ(dataLimitLabel(uploadLimit(defaults)), c.label) << c.value;
    }
}

TEST_F(DataLimitsTest, VoiceBitrateFollowsTheLadder) {
    EXPECT_EQ(voiceBitrate(64, true, 0), 64);
    EXPECT_EQ(voiceBitrate(320, true, 250000), 48);
    EXPECT_EQ(voiceBitrate(320, false, 250000), 64);
    EXPECT_EQ(voiceBitrate(32, true, 250000), 32);
    EXPECT_EQ(voiceBitrate(320, true, 40000), 16);
    EXPECT_EQ(voiceBitrate(320, true, 10000000), 320);
    EXPECT_EQ(voiceBitrate(128, true, 10000000), 128);
}

TEST_F(DataLimitsTest, LimitsMessageKeys) {
    (void)defaults.set("dataLimitDown", 500000);
    auto plain = limitsMessage(defaults, false);
    std::vector<std::string> keys;
    for (auto& [k, v] : plain.items()) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> want{"binPointer", "deflate", "down", "longMs", "moveButtons", "t",
                                  "termAck", "termStream", "up", "voiceAdapts", "voiceOpus", "voicePauses"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(keys, want);
    EXPECT_EQ(plain["down"], 500000.0);
    EXPECT_EQ(plain["up"], 0.0);

    auto own = limitsMessage(defaults, true, {.av1 = true});
    EXPECT_EQ(own["ownLink"], 2);
    EXPECT_EQ(own["ownHold"], 1);
    EXPECT_EQ(own["av1"], 1);
    EXPECT_FALSE(own.contains("ownRestricted"));
    EXPECT_FALSE(own.contains("ownRollout"));
    EXPECT_FALSE(own.contains("videoStrips"));
    auto blocked = limitsMessage(defaults, true, {.hevcHardware = true, .udpBlocked = true, .ownRollout = true});
    EXPECT_EQ(blocked["ownRestricted"], 1);
    EXPECT_EQ(blocked["ownRollout"], 1);
    EXPECT_EQ(blocked["videoStrips"], 2);
}

}  // namespace
}  // namespace kn
