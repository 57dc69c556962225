#pragma once
// The private network of a session on the technician's side: a tunnel interface on this computer whose
// packets travel over the session's "vpn" channel, and a user-space stack that reaches the customer's
// own networks through flows the host opens there. This file holds the values the toolbar and the panel
// read and the door to the part of the program that owns the tunnel, its helper, the stack and the
// routes (`VPNService`); the controller's state machine is viewer_controller_vpn.cpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.h"

namespace kn {

namespace webrtc {
class DataChannel;
}

// Dotted decimal text of an IPv4 address, and its value from such text (four decimal parts 0-255).
std::string ipv4Text(std::uint32_t address);
std::optional<std::uint32_t> ipv4Value(std::string_view text);

// A network of the other side of the private network.
struct VPNNetwork {
    enum class Indirect { session, refused, ownNetwork };
    std::string name;
    std::uint32_t network = 0;
    int prefix = 24;
    std::uint32_t mapped = 0;  // 100.n.0.0
    bool direct = false;       // reached under its own addresses
    std::optional<Indirect> indirect;
    std::optional<std::uint32_t> sessionAddress;  // with `session`: the session's address inside it

    // Dotted text keeping 1, 2 or 3 octets (prefix below 16, below 24, otherwise), then "x".
    static std::string pattern(std::uint32_t address, int prefix);
    std::uint32_t mappedAddress() const { return mapped | (network & 0xFFFF); }
    // The n of 100.n.0.0.
    int mappedNumber() const { return int((mapped >> 16) & 0xFF); }
    std::optional<std::string> routeNote() const;
    // "192.168.1.0/24": the network itself when direct, else its mapped address.
    std::string copyText() const;
    // An entry of the host's "networks" list; none when it cannot be used: "network" must be dotted
    // IPv4, "prefix" 16 to 32 and "mapped" exactly 100.n.0.0 with n from 78 to 85 (anything else would
    // hand the helper routes outside the blocks set aside for private networks).
    static std::optional<VPNNetwork> fromMessage(const Json& entry);
    // Marks the network reached indirectly: it overlaps one of this computer's own networks, or one of
    // the session's addresses lies in it.
    void classify(const std::vector<std::pair<std::uint32_t, int>>& ownNetworks,
                  const std::vector<std::uint32_t>& sessionAddresses);
    bool contains(std::uint32_t address) const;
    bool operator==(const VPNNetwork&) const = default;
};

struct VPNState {
    enum class Kind { off, starting, on, failed };
    Kind kind = Kind::off;
    std::string local, remote;            // on
    std::vector<VPNNetwork> networks;     // on
    std::optional<std::string> routeError;  // on
    std::string failure;                  // failed

    static VPNState on(std::string local, std::string remote, std::vector<VPNNetwork> networks,
                       std::optional<std::string> routeError = std::nullopt) {
        return {Kind::on, std::move(local), std::move(remote), std::move(networks), std::move(routeError), {}};
    }
    static VPNState failed(std::string text) { return {Kind::failed, {}, {}, {}, std::nullopt, std::move(text)}; }
    static VPNState starting() { return {Kind::starting, {}, {}, {}, std::nullopt, {}}; }
    bool runs() const { return kind == Kind::on || kind == Kind::starting; }
    bool operator==(const VPNState&) const = default;
};

// The tunnel interface of one session, opened by the helper.
class VPNLink {
public:
    virtual ~VPNLink() = default;
    virtual std::string interfaceName() const = 0;
    // Carries the interface's packets over the session's "vpn" channel.
    virtual void start(const std::shared_ptr<webrtc::DataChannel>& channel) = 0;
    virtual void close() = 0;
    virtual bool closed() const = 0;
    // The interface's descriptor (opened without a packet-information header); -1 once closed.
    virtual int descriptor() const = 0;
    // Hands the customer's networks and the stack that reaches them to the link.
    virtual void attachStack(std::shared_ptr<void> stack, const std::vector<VPNNetwork>& networks) = 0;
};

// The part of the program that owns the tunnel, its privileged helper, the stack and the routes. Every
// completion arrives on the main queue.
class VPNService {
public:
    virtual ~VPNService() = default;
    virtual bool helperReady() = 0;
    // nullopt: installed; an empty text: the technician cancelled; else why it failed.
    virtual void installHelper(std::function<void(std::optional<std::string> error)> done) = 0;
    struct Opened {
        std::shared_ptr<VPNLink> link;  // none on failure
        std::optional<std::string> error;
    };
    virtual void openViewerTunnel(const std::string& local, const std::string& remote, int mtu,
                                  std::function<void(Opened)> done) = 0;
    // Makes the stack that writes its packets through `write` and asks for flows through `openFlow`
    // (connection id, host, port); may be called from the link's queue.
    virtual std::shared_ptr<void> makeStack(std::function<bool(const std::string& packet)> write,
                                            std::function<void(const std::string& conn, const std::string& host,
                                                               std::int64_t port)> openFlow) = 0;
    virtual void addNetworkRoutes(const std::vector<VPNNetwork>& networks, const std::shared_ptr<VPNLink>& link,
                                  std::function<void(std::optional<std::string> error)> done) = 0;
    // Routes the classified networks; answers them as routed (`direct` set for those reached under
    // their own addresses).
    virtual void routeNetworks(const std::vector<VPNNetwork>& networks, const std::shared_ptr<VPNLink>& link,
                               std::function<void(std::vector<VPNNetwork> routed)> done) = 0;
    // This computer's own IPv4 networks (address, prefix).
    virtual std::vector<std::pair<std::uint32_t, int>> ownIPv4Networks() = 0;
    // The failed state's text for a helper error.
    virtual std::string helperErrorText(const std::string& error) = 0;
};

// The stack that the flow channels the host opens are routed to; set and cleared under its own lock.
class VPNFlowRouter {
public:
    void setStack(std::weak_ptr<void> stack) {
        std::lock_guard lock(mutex_);
        stack_ = std::move(stack);
    }
    std::shared_ptr<void> stack() const {
        std::lock_guard lock(mutex_);
        return stack_.lock();
    }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<void> stack_;
};

// The mapped-block numbers that the running private networks of this process claimed.
namespace vpn {
std::set<int> numbersInUse();
// 78 to 85 without the numbers in use.
std::vector<int> freeNetworkNumbers();
void claimNumbers(const std::set<int>& numbers);
void releaseNumbers(const std::set<int>& numbers);
// Writes one packet to a tunnel descriptor opened without a packet-information header; true only when
// every byte went.
bool writePacket(int descriptor, const std::string& packet);
}  // namespace vpn

// A session's private network (main queue).
struct PrivateNetwork {
    VPNState state;          // published "vpnState"
    bool asking = false;     // published "vpnAsking"
    bool answered = false;
    std::shared_ptr<VPNLink> link;
    std::shared_ptr<webrtc::DataChannel> channel;
    std::shared_ptr<VPNFlowRouter> flows = std::make_shared<VPNFlowRouter>();
    std::shared_ptr<void> stack;  // kept while the link runs
    std::set<int> ranges;
    std::uint64_t asks = 0;  // tells the answer time-out of one ask from a later one
};

}  // namespace kn
