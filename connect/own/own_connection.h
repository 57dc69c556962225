#pragma once
// The application's handle on one session of the own transport's engine: creates it with this
// computer's device key and the session's servers, drives it from one poll thread, turns the engine's
// callbacks into closures, signs with the device key, judges the peer's device key against the pinned
// keys, and attaches the relay tunnel as the engine's datagram path.
//
// The engine holds the connection as a plain context pointer: the owner calls stop() before it lets the
// connection go. stop() waits for the poll thread, so it is never called from a callback.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connect/transport_servers.h"
#include "platform/crypto/crypto.h"
#include "platform/crypto/p256.h"

struct rtc_session;
struct ice_agent_shim;

namespace kn {

class OwnTunnel;
class PinStore;

// What a test replaces; the program uses the process's device key and pin store.
struct OwnConnectionOptions {
    std::optional<crypto::P256PrivateKey> deviceKey{};  // none: PeerVerification::deviceKey()
    PinStore* pins = nullptr;                           // null: PinStore::shared()
    std::string bindAddress{};                          // empty: every interface
    const ice_agent_shim* shim = nullptr;               // the engine's loss shim (tests, benchmarks)
};

class OwnConnection {
public:
    enum class Role { host, viewer };
    using Server = OwnServer;

    using Options = OwnConnectionOptions;

    OwnConnection(Role role, std::string myID, std::string peerID, Options options = {});
    ~OwnConnection();
    OwnConnection(const OwnConnection&) = delete;
    OwnConnection& operator=(const OwnConnection&) = delete;

    static std::vector<Server> servers(const std::vector<IceServerConfig>& ice) { return ownServers(ice); }
    static const char* roleText(Role role) { return role == Role::host ? "host" : "viewer"; }

    const Role role;
    const std::string myID;
    const std::string peerID;

    // Set before start, not changed afterwards; they run on the poll thread or inside the owner's own
    // engine calls.
    std::function<void(std::uint32_t state, long detail)> onState;
    std::function<void(std::uint32_t kind, crypto::Bytes payload)> onMessage;
    std::function<void(std::uint32_t id, std::uint32_t kind, std::uint32_t tag)> onAcked;
    std::function<void(std::uint32_t id, std::uint32_t kind, std::uint32_t tag)> onDropped;

    // True when the engine session exists; starts the poll thread. Called once.
    bool start(const std::vector<Server>& servers);
    // Stops the poll thread and destroys the session; the tunnel is released, not closed. Final.
    void stop();

    // The engine's message id, 0 when nothing was sent.
    std::uint32_t send(crypto::ByteView payload, std::uint32_t kind, std::int32_t tag);
    void tunnelInput(crypto::ByteView datagram);
    // 32 lower-case hex characters once the key agreement is done.
    std::optional<std::string> tunnelPair();
    int applyRemoteDescription(const std::string& text);
    int addRemoteLines(const std::string& text);
    void attachTunnel(std::shared_ptr<OwnTunnel> tunnel);
    void detachTunnel();

    // Runs the engine call with the session under the gate; false without a session.
    bool withSession(const std::function<void(rtc_session*)>& call);
    // The session read without the gate (description and trickle calls, which the engine serialises).
    rtc_session* sessionUnlocked() const { return session_.load(); }

    // DER ECDSA P-256 over SHA-256 with the device key.
    std::optional<crypto::Bytes> sign(crypto::ByteView bytes) const;
    // The pinned key for the peer's kind ("host" when this side is the viewer, "technician" when it is
    // the host) must equal the presented one; a first-seen key is pinned and accepted.
    bool verifyPeerKey(const std::string& peerID, crypto::ByteView key64);
    void log(const std::string& text) const;

private:

    Options options_;
    std::atomic<rtc_session*> session_{nullptr};
    std::mutex gate_;
    // Shared with the poll thread, which may outlive the connection when the last owner lets go of it
    // from inside a callback.
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
    std::thread poller_;
    std::shared_ptr<OwnTunnel> tunnel_;
};

}  // namespace kn
