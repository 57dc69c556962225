#include "platform/netwatch/wifi.h"

#include <gtest/gtest.h>
#include <linux/nl80211.h>

#include <filesystem>

#include "platform/netwatch/nl80211.h"

using namespace kn::netwatch;
using Bytes = std::vector<std::uint8_t>;

// The payloads below are written out byte by byte (little-endian lengths and types, 4-byte padding)
// after genlmsghdr {cmd, version 1, reserved}.
TEST(Nl80211, Station) {
    const Bytes payload = {
        NL80211_CMD_NEW_STATION, 1, 0, 0,
        8, 0, NL80211_ATTR_IFINDEX, 0, 3, 0, 0, 0,
        40, 0, NL80211_ATTR_STA_INFO, 0x80,           // nested, 36 bytes inside
          5, 0, NL80211_STA_INFO_SIGNAL, 0, 0xcc, 0, 0, 0,   // -52 dBm
          5, 0, NL80211_STA_INFO_SIGNAL_AVG, 0, 0xc8, 0, 0, 0,
          20, 0, NL80211_STA_INFO_TX_BITRATE, 0,
            6, 0, NL80211_RATE_INFO_BITRATE, 0, 0xa5, 0x05, 0, 0,   // 1445 (144.5 Mbit/s)
            8, 0, NL80211_RATE_INFO_BITRATE32, 0, 0xd6, 0x16, 0, 0,  // 5846 (584.6 Mbit/s) wins
    };
    auto station = nl80211::parseStation(payload);
    ASSERT_TRUE(station);
    EXPECT_EQ(station->signal, -52);
    EXPECT_DOUBLE_EQ(*station->transmitRate, 584.6);

    const Bytes older = {
        NL80211_CMD_NEW_STATION, 1, 0, 0,
        24, 0, NL80211_ATTR_STA_INFO, 0,
          5, 0, NL80211_STA_INFO_SIGNAL_AVG, 0, 0xb5, 0, 0, 0,   // -75 dBm
          12, 0, NL80211_STA_INFO_TX_BITRATE, 0,
            6, 0, NL80211_RATE_INFO_BITRATE, 0, 0xa5, 0x05, 0, 0,
    };
    station = nl80211::parseStation(older);
    ASSERT_TRUE(station);
    EXPECT_EQ(station->signal, -75);
    EXPECT_DOUBLE_EQ(*station->transmitRate, 144.5);

    EXPECT_FALSE(nl80211::parseStation(Bytes{NL80211_CMD_NEW_STATION, 1, 0, 0}));
    EXPECT_FALSE(nl80211::parseStation(Bytes{1, 2}));
    // an inner length that runs past its parent yields an empty record, not a read beyond it
    const Bytes lying = {NL80211_CMD_NEW_STATION, 1, 0, 0, 12, 0, NL80211_ATTR_STA_INFO, 0, 200, 0, NL80211_STA_INFO_SIGNAL, 0, 0xcc, 0, 0, 0};
    station = nl80211::parseStation(lying);
    ASSERT_TRUE(station);
    EXPECT_FALSE(station->signal);
}

TEST(Nl80211, InterfaceAndSurvey) {
    const Bytes interfacePayload = {
        NL80211_CMD_NEW_INTERFACE, 1, 0, 0,
        8, 0, NL80211_ATTR_IFINDEX, 0, 3, 0, 0, 0,
        10, 0, NL80211_ATTR_IFNAME, 0, 'w', 'l', 'a', 'n', '0', 0, 0, 0,
        8, 0, NL80211_ATTR_IFTYPE, 0, NL80211_IFTYPE_STATION, 0, 0, 0,
        8, 0, NL80211_ATTR_WIPHY_FREQ, 0, 0x3c, 0x14, 0, 0,   // 5180
    };
    auto interface = nl80211::parseInterface(interfacePayload);
    ASSERT_TRUE(interface);
    EXPECT_EQ(interface->index, 3);
    EXPECT_EQ(interface->name, "wlan0");
    EXPECT_EQ(interface->type, unsigned(NL80211_IFTYPE_STATION));
    EXPECT_EQ(interface->frequency, 5180u);

    const Bytes surveyPayload = {
        NL80211_CMD_NEW_SURVEY_RESULTS, 1, 0, 0,
        24, 0, NL80211_ATTR_SURVEY_INFO, 0,
          8, 0, NL80211_SURVEY_INFO_FREQUENCY, 0, 0x6c, 0x09, 0, 0,   // 2412
          5, 0, NL80211_SURVEY_INFO_NOISE, 0, 0xa0, 0, 0, 0,          // -96 dBm
          4, 0, NL80211_SURVEY_INFO_IN_USE, 0,
    };
    auto entry = nl80211::parseSurvey(surveyPayload);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->frequency, 2412u);
    EXPECT_EQ(entry->noise, -96);
    EXPECT_TRUE(entry->inUse);
}

TEST(Nl80211, ChannelsAndChoices) {
    std::pair<std::uint32_t, std::optional<int>> channels[] = {
        {2412, 1}, {2472, 13}, {2484, 14}, {5180, 36}, {5825, 165}, {4920, 184},
        {5935, 2}, {5955, 1}, {7115, 233}, {58320, 1}, {0, std::nullopt}, {1000, std::nullopt},
    };
    for (auto [mhz, channel] : channels) EXPECT_EQ(nl80211::channelFromFrequency(mhz), channel) << mhz;

    std::vector<nl80211::Interface> interfaces = {
        {7, "ap0", NL80211_IFTYPE_AP, 2412}, {5, "wlan1", NL80211_IFTYPE_STATION, {}}, {4, "wlan0", NL80211_IFTYPE_STATION, {}}};
    EXPECT_EQ(nl80211::defaultInterface(interfaces)->name, "wlan0");
    EXPECT_EQ(nl80211::defaultInterface({interfaces[0]})->name, "ap0");
    EXPECT_EQ(nl80211::defaultInterface({}), nullptr);

    // connected: the channel comes from the survey when the interface does not say
    std::vector<nl80211::SurveyEntry> survey = {{2412, -95, false}, {5180, -92, true}};
    auto info = nl80211::combine(interfaces[2], true, nl80211::Station{-61, 866.7}, survey);
    EXPECT_EQ(info.interfaceName, "wlan0");
    EXPECT_TRUE(info.powerOn);
    EXPECT_EQ(info.rssi, -61);
    EXPECT_EQ(info.noise, -92);
    EXPECT_DOUBLE_EQ(info.transmitRate, 866.7);
    EXPECT_EQ(info.channel, 36);

    // up and not associated; and down
    info = nl80211::combine(interfaces[2], true, std::nullopt, {});
    EXPECT_TRUE(info.powerOn);
    EXPECT_EQ(info.rssi, 0);
    EXPECT_EQ(info.noise, 0);
    EXPECT_FALSE(info.channel);
    info = nl80211::combine(interfaces[0], false, nl80211::Station{-50, 100}, survey);
    EXPECT_FALSE(info.powerOn);
    EXPECT_EQ(info.rssi, 0);
    EXPECT_FALSE(info.channel);
}

TEST(Wifi, AnswersNothingWithoutAWirelessInterface) {
    bool anyWireless = false;
    std::error_code error;
    for (auto& entry : std::filesystem::directory_iterator("/sys/class/net", error))
        if (std::filesystem::exists(entry.path() / "wireless") || std::filesystem::exists(entry.path() / "phy80211"))
            anyWireless = true;
    auto wifi = currentWifi();
    if (anyWireless) {
        ASSERT_TRUE(wifi);
        EXPECT_FALSE(wifi->interfaceName.empty());
    } else {
        EXPECT_FALSE(wifi);
    }
}
