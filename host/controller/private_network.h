#pragma once
// The private network between a technician's computer and this one, as the host controller sees it: a
// point-to-point IPv4 link carried on the session's "vpn" data channel, optionally with a gateway into
// this computer's private networks. The link, the privileged helper that opens the tunnel device, the
// gateway, the flow endpoints and the question to the customer sit behind PrivateNetworkHelper; the
// controller decides, attaches, tells and ends (host_controller_private_network.cpp).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace kn {

namespace webrtc {
class DataChannel;
}

// A private network of this computer offered to the technician, reached under its mapped block.
struct HostVPNNetwork {
    std::string name;
    std::uint32_t network = 0;  // host order
    int prefix = 0;
    std::uint32_t mapped = 0;
    // {"name", "network", "prefix", "mapped"} and "10.1.0.0/16".
    Json json() const;
    std::string text() const;
};

class VPNGateway {
public:
    virtual ~VPNGateway() = default;
    // The real address of a mapped one inside an offered network; none outside them.
    virtual std::optional<std::uint32_t> realAddress(std::uint32_t mapped) const = 0;
    virtual void noteDestination(std::uint32_t address, std::uint16_t port, const std::string& protocol) = 0;
    // A destination the technician reached (main queue).
    std::function<void(const std::string&)> onDestination;
};

class HostVPNLink {
public:
    virtual ~HostVPNLink() = default;
    virtual void start(const std::shared_ptr<webrtc::DataChannel>& channel) = 0;
    virtual void close() = 0;
    virtual void setGateway(std::shared_ptr<VPNGateway> gateway) = 0;
};

// One TCP connection of the technician into an offered network, on its own data channel.
class VPNFlowEndpoint {
public:
    virtual ~VPNFlowEndpoint() = default;
    virtual void start() = 0;
    virtual void close() = 0;
    std::function<void()> onUsed, onClose;
};

class PrivateNetworkHelper {
public:
    enum class State { ready, notInstalled, outdated };
    enum class Answer { deny, thisMac, network };
    virtual ~PrivateNetworkHelper() = default;
    virtual State helperState() = 0;
    // Installs the helper (asks for administrator rights); done on the main queue.
    virtual void installHelper(std::function<void(std::optional<Error>)> done) = 0;
    // A tunnel device with this computer's end at `local` and the far end at `remote`; done on the main queue.
    virtual void openTunnel(const std::string& local, const std::string& remote,
                            std::function<void(Result<std::shared_ptr<HostVPNLink>>)> done) = 0;
    virtual std::string helperErrorText(const Error& error) { return error.message; }
    // This computer's private networks, each under one of the technician's free block numbers.
    virtual std::vector<HostVPNNetwork> ownNetworks(const std::vector<std::int64_t>& free) = 0;
    // The customer's question; the answer comes once, on the main queue.
    virtual void ask(const std::string& name, const std::vector<HostVPNNetwork>& networks, std::function<void(Answer)> done) = 0;
    virtual std::shared_ptr<VPNGateway> makeGateway(const std::vector<HostVPNNetwork>& networks, std::uint32_t technician) = 0;
    virtual std::shared_ptr<VPNFlowEndpoint> makeFlow(const std::shared_ptr<webrtc::DataChannel>& channel,
                                                      std::uint32_t address, std::uint16_t port) = 0;
};

// What a session holds of its private network; present while the network is up.
struct SessionPrivateNetwork {
    std::shared_ptr<HostVPNLink> link;
    bool byPermission = false;
    std::shared_ptr<VPNGateway> gateway;
    std::map<const VPNFlowEndpoint*, std::shared_ptr<VPNFlowEndpoint>> flows;
    std::vector<std::string> reached;  // oldest first, at most 50
};

// "100.77.a.(4b+1)" for the technician and "100.77.a.(4b+2)" for this computer, a and b picked at random.
std::pair<std::string, std::string> newVPNAddressPair();
// Letters, digits (in the Unicode sense, of UTF-8 text) and "-" only, and not empty.
bool isFlowLabel(const std::string& text);

}  // namespace kn
