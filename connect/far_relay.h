#pragma once
// The far relay: TURN servers of an outside relay provider that the server hands out among a
// connection's ICE servers. What both sides share: which servers count, the verdict on two measured
// paths, and the texts for the log.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connect/signal_message.h"
#include "platform/defaults/user_defaults.h"
#include "platform/webrtc/webrtc_types.h"

namespace kn {

namespace webrtc {
class PeerConnection;
}

// The provider's domain as built; the setting "farRelayDomain" replaces it (lower-cased, blanks and a
// leading dot dropped) when it holds at least two labels.
inline constexpr const char* kBuiltInFarRelayDomain = "relay.kestrelon.net";
std::string farRelayDomain(const UserDefaults& defaults = UserDefaults::standard());

namespace FarRelay {

struct Sample {
    std::int64_t sent = 0;
    std::vector<double> rtts;  // seconds, in order of arrival
    bool operator==(const Sample&) const = default;
};

}  // namespace FarRelay

// The entries' "turn:"/"turns:" URLs whose host is the far-relay domain or below it; entries without
// one are left out, the others keep their user name, credential and team.
std::vector<IceServerConfig> farRelayServers(const std::vector<IceServerConfig>& servers,
                                             const std::string& domain = farRelayDomain());
// The entries' "stun"/"stuns" URLs, without team; TURN never takes part in a direct probe.
std::vector<IceServerConfig> directProbeServers(const std::vector<IceServerConfig>& servers);
// The lower-cased host of an ICE URL ("turn:Host:3478?transport=tcp" gives "host"), or none.
std::optional<std::string> iceHost(const std::string& url);
// One library ICE server per entry (team is not the library's business).
std::vector<webrtc::IceServer> iceServerObjects(const std::vector<IceServerConfig>& servers);
// Every server of the list and every candidate type into the live connection; whether it took them.
bool applyAllServers(webrtc::PeerConnection& pc, const std::vector<IceServerConfig>& servers);

// "faster", "less loss" or none (times in seconds).
std::optional<std::string> farRelayVerdict(const FarRelay::Sample& direct, const FarRelay::Sample& relay);
// The element at count / 2 of the sorted times (the upper middle for an even count); 0 for none.
double medianRTT(std::vector<double> rtts);
std::string sampleText(const FarRelay::Sample& sample);

}  // namespace kn
