#pragma once
// Reading nl80211's answers about interfaces, the associated station and the channel survey.
// Internal to this folder. Each parser takes a generic netlink payload (genlmsghdr and attributes).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/netwatch/netlink.h"
#include "platform/netwatch/wifi.h"

namespace kn::netwatch::nl80211 {

struct Interface {
    int index = 0;
    std::string name;
    std::uint32_t type = 0;  // NL80211_IFTYPE_*
    std::optional<std::uint32_t> frequency;  // MHz, while operating on a channel
};

struct Station {
    std::optional<int> signal;          // dBm
    std::optional<double> transmitRate;  // Mbit/s
};

struct SurveyEntry {
    std::uint32_t frequency = 0;
    std::optional<int> noise;
    bool inUse = false;
};

// nullopt when the payload lacks what makes it one (an interface index, station info, survey info).
std::optional<Interface> parseInterface(netlink::Bytes payload);
std::optional<Station> parseStation(netlink::Bytes payload);
std::optional<SurveyEntry> parseSurvey(netlink::Bytes payload);

// IEEE 802.11 channel number of a centre frequency in the 2.4, 5, 6 and 60 GHz bands.
std::optional<int> channelFromFrequency(std::uint32_t megahertz);

// The first station-mode interface by index, else the first by index; nullptr when there are none.
const Interface* defaultInterface(const std::vector<Interface>& interfaces);

WifiInfo combine(const Interface& interface, bool up, const std::optional<Station>& station,
                 const std::vector<SurveyEntry>& survey);

}  // namespace kn::netwatch::nl80211
