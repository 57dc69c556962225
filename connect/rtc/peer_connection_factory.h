#pragma once
// Where every WebRTC peer connection of the program comes from: the shared factory (with the program's
// own video coders once they exist), up to four bare factories for lanes, the library's process-wide
// set-up, and the translation of the server's ICE server list into a configuration with our fixed
// transport and crypto settings.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "connect/signal_message.h"
#include "platform/webrtc/peer_connection.h"

namespace kn {

// The field trials installed before the shared factory is made (name, value), in this order.
const std::vector<std::pair<std::string, std::string>>& webrtcFieldTrials();

// The process-wide factory: made on first use (field trials and SSL first), never released. Null only
// when the library could not start its threads.
std::shared_ptr<webrtc::Factory> sharedFactory();

// The bare factory (the library's own video coders) of lane key `lane % 4`; at most four exist.
std::shared_ptr<webrtc::Factory> laneFactory(int lane);

// For tests and benchmarks whose traffic must stay on this machine: factories made after this call
// gather loopback candidates only. Call before the first factory.
void useLoopbackFactoriesForTesting();

// The library configuration for a server list. URLs are trimmed of blanks and tabs, blank URLs dropped,
// entries left with none skipped; `team` is never handed over. Without relayOnly, the TURN bridge's
// server is appended when the bridge answers one for the list (bridge_server.h).
webrtc::Configuration rtcConfiguration(const std::vector<IceServerConfig>& servers, bool gatherOnce,
                                       bool weakCheck, bool relayOnly);

// A connection from the shared factory or the lane's, or null. When the library refuses the list, the
// servers it takes one at a time are used instead (and the refusal is logged). Set the connection's
// on* slots on the main queue right after.
std::shared_ptr<webrtc::PeerConnection> makePeerConnection(const std::vector<IceServerConfig>& servers, bool gatherOnce,
                                                           int lane, bool useSharedFactory, bool weakCheck,
                                                           bool relayOnly);

// The entries of the list that the factory takes each on its own, in input order.
std::vector<IceServerConfig> acceptedIceServers(const std::vector<IceServerConfig>& servers, webrtc::Factory& factory);

// Adds the TURN bridge's server to a running connection. False when the bridge answers none, when the
// connection already lists the bridge URL, or when the library refuses the new configuration.
bool addBridgeServer(webrtc::PeerConnection& connection, const std::vector<IceServerConfig>& servers);

// Whether the shared factory can send H.265 or AV1 (computed once). The packaged library has neither
// coder, so both are false here.
bool factorySendsHEVC();
bool factorySendsAV1();

// "[\"url\", \"url\"] [\"url\"]": the URLs of each server, for log lines.
std::string iceServerListText(const std::vector<IceServerConfig>& servers);
std::string iceServerListText(const std::vector<webrtc::IceServer>& servers);

// The video warm-up run after the library's; empty until the video pipeline provides one.
void setWarmUpVideo(std::function<void()> warmUp);

// Loads the library and makes and closes one connection, then runs the video warm-up, and logs how
// long each took. The application runs it once, a second after launch, off the main queue.
void warmUpWebRTC();

}  // namespace kn
