#pragma once
// How much traffic a session puts on the wire: an interface's byte counters, the header bytes of each
// packet, and the totals of peer-connection statistics and own-transport byte counts with those headers
// added. The speed test reads them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/webrtc/webrtc_types.h"

namespace kn {

namespace webrtc {
class PeerConnection;
}

// "utun", "ipsec", "ppp", "gif", "stf", and Linux's "tun", "wg" and "vti" (case-sensitive prefixes).
bool isVPNInterface(const std::string& name);

struct InterfaceBytes {
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    bool operator==(const InterfaceBytes&) const = default;
};
// The kernel's counters of the interface (bytes in, bytes out); none for a Linux bridge, a name that
// is no interface, or a name that is no plain file name.
std::optional<InterfaceBytes> interfaceByteCounts(const std::string& name);

// IP and UDP headers (28 IPv4, 48 IPv6), plus 14 for Ethernet unless the interface is a VPN one.
int packetOverhead(const std::optional<std::string>& interfaceName, bool ipv6);

// Every statistics report of the connections; the completion runs on the main queue, with the reports
// in the order they came.
void collectStats(const std::vector<std::shared_ptr<webrtc::PeerConnection>>& connections,
                  std::function<void(std::vector<webrtc::StatsReport>)> completion);

struct TrafficTotals {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    bool operator==(const TrafficTotals&) const = default;
};
// "transport" statistics with their packets' headers, plus own (sent, received) byte counts with one
// header per 1100 bytes.
TrafficTotals transportTotals(const std::vector<webrtc::StatsReport>& reports,
                              const std::vector<std::pair<std::uint64_t, std::uint64_t>>& own, int overhead);

}  // namespace kn
