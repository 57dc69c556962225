#pragma once
// Readings of a WebRTC statistics report: the candidate pair a connection uses (RTCPath), whether it
// runs through a relay, the address of a candidate entry, and the statistics text the viewer shows.
// All pure functions of their input: no state, any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/webrtc/webrtc_types.h"

namespace kn {

// The selected candidate pair seen from this side. Types as the library names them ("host", "srflx",
// "prflx", "relay"); addresses and the transport lower-case.
struct RTCPath {
    std::string localType;
    std::string localAddress;
    std::string remoteType;
    std::string remoteAddress;
    std::string transport;

    // Nothing before ICE has selected a pair, or when an entry of the chain is missing.
    static std::optional<RTCPath> fromStats(const webrtc::StatsReport& report);
    bool operator==(const RTCPath&) const = default;
};

// The report's selected candidate pair and its two candidates; a missing link leaves that end (and
// everything after it) empty. Pointers into the report.
struct SelectedPair {
    const webrtc::StatsEntry* pair = nullptr;
    const webrtc::StatsEntry* local = nullptr;
    const webrtc::StatsEntry* remote = nullptr;
};
SelectedPair selectedPair(const webrtc::StatsReport& report);

// Bodies of a statistics completion: hand the reading to the completion on the calling thread.
void readPath(const webrtc::StatsReport& report, const std::function<void(std::optional<RTCPath>)>& completion);
void isRelayed(const webrtc::StatsReport& report, const std::function<void(bool)>& completion);
// True when either end of the selected pair is a relay candidate; false without a selected pair.
bool isRelayed(const webrtc::StatsReport& report);

// "address:port" of a candidate entry ("address", else "ip", lower-cased; "port" must be a number).
std::optional<std::string> candidateAddressPort(const webrtc::StatsEntry& entry);

// "999 kbit/s" below a million bits per second, "1.0 Mbit/s" from there on.
std::string rateText(double bytesPerSecond);

// The figures of a running session on the viewer.
struct ConnectionStats {
    struct Traffic {
        std::int64_t sent = 0;
        std::int64_t received = 0;
        double sentPerSecond = 0;
        double receivedPerSecond = 0;
        std::optional<double> sentAverage;
        std::optional<double> receivedAverage;
    };

    std::string route;
    std::optional<std::int64_t> rttMs;
    std::string resolution;
    std::int64_t fps = 0;
    std::optional<double> mbps;
    std::string codec;
    std::optional<std::int64_t> jitterMs;
    std::optional<double> decodeMs;
    std::optional<std::int64_t> lost;
    std::int64_t received = 0;
    std::optional<Traffic> data;
    std::optional<std::string> transport;

    // One row per figure, labels padded to 11 characters for a fixed-width font; rows joined by "\n".
    std::string text() const;
};

}  // namespace kn
