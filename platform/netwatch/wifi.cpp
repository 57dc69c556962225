#include "platform/netwatch/wifi.h"

#include <net/if.h>  // before the linux/ headers, which defer to it
#include <linux/genetlink.h>
#include <linux/nl80211.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/netwatch/nl80211.h"

namespace kn::netwatch {
namespace nl80211 {
namespace {

netlink::Attributes attributesOf(netlink::Bytes payload) {
    if (payload.size() < GENL_HDRLEN) return {};
    return netlink::Attributes(payload.subspan(GENL_HDRLEN));
}

int signedByte(std::uint8_t value) { return static_cast<std::int8_t>(value); }

}  // namespace

std::optional<Interface> parseInterface(netlink::Bytes payload) {
    auto attributes = attributesOf(payload);
    auto index = attributes.u32(NL80211_ATTR_IFINDEX);
    if (!index) return std::nullopt;
    Interface interface;
    interface.index = static_cast<int>(*index);
    interface.name = attributes.string(NL80211_ATTR_IFNAME).value_or("");
    interface.type = attributes.u32(NL80211_ATTR_IFTYPE).value_or(NL80211_IFTYPE_UNSPECIFIED);
    interface.frequency = attributes.u32(NL80211_ATTR_WIPHY_FREQ);
    return interface;
}

std::optional<Station> parseStation(netlink::Bytes payload) {
    auto attributes = attributesOf(payload);
    if (!attributes.has(NL80211_ATTR_STA_INFO)) return std::nullopt;
    auto info = attributes.nested(NL80211_ATTR_STA_INFO);
    Station station;
    if (auto signal = info.u8(NL80211_STA_INFO_SIGNAL))
        station.signal = signedByte(*signal);
    else if (auto average = info.u8(NL80211_STA_INFO_SIGNAL_AVG))
        station.signal = signedByte(*average);
    auto rate = info.nested(NL80211_STA_INFO_TX_BITRATE);
    // Both in units of 100 kbit/s; the 16-bit one tops out at 6.5 Gbit/s and is left out above it.
    if (auto wide = rate.u32(NL80211_RATE_INFO_BITRATE32))
        station.transmitRate = *wide / 10.0;
    else if (auto narrow = rate.u16(NL80211_RATE_INFO_BITRATE))
        station.transmitRate = *narrow / 10.0;
    return station;
}

std::optional<SurveyEntry> parseSurvey(netlink::Bytes payload) {
    auto info = attributesOf(payload).nested(NL80211_ATTR_SURVEY_INFO);
    auto frequency = info.u32(NL80211_SURVEY_INFO_FREQUENCY);
    if (!frequency) return std::nullopt;
    SurveyEntry entry;
    entry.frequency = *frequency;
    if (auto noise = info.u8(NL80211_SURVEY_INFO_NOISE)) entry.noise = signedByte(*noise);
    entry.inUse = info.has(NL80211_SURVEY_INFO_IN_USE);
    return entry;
}

std::optional<int> channelFromFrequency(std::uint32_t f) {
    int mhz = static_cast<int>(f);
    if (mhz == 2484) return 14;
    if (mhz > 2407 && mhz < 2484) return (mhz - 2407) / 5;
    if (mhz == 5935) return 2;  // the one 6 GHz channel off the 5950 grid
    if (mhz >= 5955 && mhz <= 7115) return (mhz - 5950) / 5;
    if (mhz >= 4910 && mhz <= 4980) return (mhz - 4000) / 5;
    if (mhz >= 5000 && mhz < 5935) return (mhz - 5000) / 5;
    if (mhz >= 58320 && mhz <= 70200) return (mhz - 56160) / 2160;
    return std::nullopt;
}

const Interface* defaultInterface(const std::vector<Interface>& interfaces) {
    const Interface* best = nullptr;
    for (auto& i : interfaces) {
        if (!best) {
            best = &i;
            continue;
        }
        bool station = i.type == NL80211_IFTYPE_STATION, bestStation = best->type == NL80211_IFTYPE_STATION;
        if ((station && !bestStation) || (station == bestStation && i.index < best->index)) best = &i;
    }
    return best;
}

WifiInfo combine(const Interface& interface, bool up, const std::optional<Station>& station,
                 const std::vector<SurveyEntry>& survey) {
    WifiInfo info;
    info.interfaceName = interface.name;
    info.powerOn = up;
    if (!up) return info;
    const SurveyEntry* inUse = nullptr;
    for (auto& entry : survey)
        if (entry.inUse) inUse = &entry;
    if (station) {
        info.rssi = station->signal.value_or(0);
        info.transmitRate = station->transmitRate.value_or(0);
    }
    if (inUse && inUse->noise) info.noise = *inUse->noise;
    auto frequency = interface.frequency;
    if (!frequency && inUse) frequency = inUse->frequency;
    if (frequency) info.channel = channelFromFrequency(*frequency);
    return info;
}

}  // namespace nl80211

namespace {

netlink::Request genericRequest(std::uint16_t family, std::uint8_t command, std::uint16_t flags) {
    netlink::Request request(family, NLM_F_REQUEST | flags);
    genlmsghdr header{};
    header.cmd = command;
    header.version = 1;
    request.append(&header, sizeof header);
    return request;
}

std::optional<std::uint16_t> familyId(netlink::Socket& socket) {
    auto request = genericRequest(GENL_ID_CTRL, CTRL_CMD_GETFAMILY, 0);
    request.attributeString(CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME);
    auto replies = socket.transact(std::move(request));
    if (!replies || replies->empty()) return std::nullopt;  // no cfg80211 in this kernel
    auto& payload = replies->front().payload;
    if (payload.size() < GENL_HDRLEN) return std::nullopt;
    return netlink::Attributes(netlink::Bytes(payload).subspan(GENL_HDRLEN)).u16(CTRL_ATTR_FAMILY_ID);
}

bool isUp(const std::string& name) {
    if (name.empty() || name.size() >= IFNAMSIZ) return false;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP);
    ::close(fd);
    return up;
}

}  // namespace

std::optional<WifiInfo> currentWifi() {
    auto socket = netlink::Socket::open(NETLINK_GENERIC);
    if (!socket) return std::nullopt;
    auto family = familyId(*socket);
    if (!family) return std::nullopt;

    auto interfaceReplies = socket->transact(genericRequest(*family, NL80211_CMD_GET_INTERFACE, NLM_F_DUMP));
    if (!interfaceReplies) return std::nullopt;
    std::vector<nl80211::Interface> interfaces;
    for (auto& reply : *interfaceReplies)
        if (auto interface = nl80211::parseInterface(reply.payload)) interfaces.push_back(std::move(*interface));
    auto chosen = nl80211::defaultInterface(interfaces);
    if (!chosen) return std::nullopt;

    bool up = isUp(chosen->name);
    std::optional<nl80211::Station> station;
    std::vector<nl80211::SurveyEntry> survey;
    if (up) {
        auto byInterface = [&](std::uint8_t command) {
            auto request = genericRequest(*family, command, NLM_F_DUMP);
            request.attributeU32(NL80211_ATTR_IFINDEX, static_cast<std::uint32_t>(chosen->index));
            return socket->transact(std::move(request));
        };
        if (auto replies = byInterface(NL80211_CMD_GET_STATION))
            for (auto& reply : *replies)
                if (!station) station = nl80211::parseStation(reply.payload);
        if (auto replies = byInterface(NL80211_CMD_GET_SURVEY))
            for (auto& reply : *replies)
                if (auto entry = nl80211::parseSurvey(reply.payload)) survey.push_back(*entry);
    }
    return nl80211::combine(*chosen, up, station, survey);
}

}  // namespace kn::netwatch
