#include "connect/own/own_connection.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "connect/engine/rtc_session.h"
#include "connect/own/own_tunnel.h"
#include "connect/peer_verification.h"
#include "platform/log/log.h"

namespace kn {

namespace {

OwnConnection* self(void* user) { return static_cast<OwnConnection*>(user); }

void stateCallback(void* user, int event, long value) {
    if (!user) return;
    if (auto& f = self(user)->onState) f(std::uint32_t(event), value);
}

void messageCallback(void* user, int kind, const uint8_t* bytes, size_t length) {
    if (!user || !bytes) return;
    if (auto& f = self(user)->onMessage) f(std::uint32_t(kind), crypto::Bytes(bytes, bytes + length));
}

void ackedCallback(void* user, uint32_t id, int kind, uint32_t tag) {
    if (!user) return;
    if (auto& f = self(user)->onAcked) f(id, std::uint32_t(kind), tag);
}

void droppedCallback(void* user, uint32_t id, int kind, uint32_t tag) {
    if (!user) return;
    if (auto& f = self(user)->onDropped) f(id, std::uint32_t(kind), tag);
}

size_t signCallback(void* user, const uint8_t* message, size_t length, uint8_t* out, size_t capacity) {
    if (!user || !message || !out) return 0;
    auto signature = self(user)->sign(crypto::ByteView(message, length));
    if (!signature || signature->size() > capacity) return 0;
    std::memcpy(out, signature->data(), signature->size());
    return signature->size();
}

int verifyCallback(void* user, const char* peerID, const uint8_t key[64]) {
    if (!user || !peerID || !key) return 0;
    return self(user)->verifyPeerKey(peerID, crypto::ByteView(key, 64)) ? 1 : 0;
}

void logCallback(void* user, const char* text) {
    if (!user || !text) return;
    self(user)->log(text);
}

int tunnelSendHook(void* context, const uint8_t* bytes, size_t length) {
    if (!context || !bytes) return -1;
    return static_cast<OwnTunnel*>(context)->sendDatagram(crypto::Bytes(bytes, bytes + length)) ? 0 : -1;
}

}  // namespace

OwnConnection::OwnConnection(Role role, std::string myID, std::string peerID, Options options)
    : role(role), myID(std::move(myID)), peerID(std::move(peerID)), options_(std::move(options)) {}

OwnConnection::~OwnConnection() { stop(); }

static const crypto::P256PrivateKey* keyOf(const OwnConnection::Options& options) {
    if (options.deviceKey) return &*options.deviceKey;
    const auto& key = PeerVerification::deviceKey();
    return key ? &*key : nullptr;
}

bool OwnConnection::start(const std::vector<Server>& servers) {
    if (session_.load() || *running_) return false;  // started once; a second start is a misuse
    const auto* key = keyOf(options_);
    if (!key) return false;
    crypto::Bytes x963 = key->publicKey().x963();
    if (x963.size() != 65) return false;
    if (servers.size() > size_t(INT32_MAX)) return false;

    rtc_callbacks table{};
    table.state = stateCallback;
    table.message = messageCallback;
    table.acked = ackedCallback;
    table.dropped = droppedCallback;
    table.sign = signCallback;
    table.verify = verifyCallback;
    table.log = logCallback;
    table.user = this;

    std::vector<rtc_server> entries;
    entries.reserve(servers.size());
    for (const auto& s : servers)
        entries.push_back({s.host.c_str(), s.port, s.user ? s.user->c_str() : nullptr,
                           s.pass ? s.pass->c_str() : nullptr, s.turn ? 1 : 0});
    rtc_session* made = rtc_session_create(role == Role::host ? RTC_ROLE_HOST : RTC_ROLE_VIEWER, myID.c_str(),
                                           peerID.c_str(), x963.data() + 1,
                                           options_.bindAddress.empty() ? nullptr : options_.bindAddress.c_str(),
                                           entries.empty() ? nullptr : entries.data(), entries.size(), &table);
    if (!made) return false;
    if (options_.shim) rtc_session_set_ice_shim(made, options_.shim);
    session_ = made;
    *running_ = true;
    poller_ = std::thread([running = running_, s = made] {
        while (*running) {
            double now = rtc_session_clock();
            double next = rtc_session_tick(s, now);
            rtc_session_wait(s, std::min(now + 0.05, next));
        }
        // Stopped from a callback on this thread: nobody could wait for the loop, so it ends the session.
        if (running->load() == false && running.use_count() == 1) rtc_session_destroy(s);
    });
    return true;
}

void OwnConnection::stop() {
    if (!session_.load()) return;
    *running_ = false;
    if (poller_.joinable() && poller_.get_id() == std::this_thread::get_id()) {
        // Called from a callback on the poll thread: the loop destroys the session once it is out of the
        // engine, after this connection has let go of its flag.
        std::lock_guard g(gate_);
        session_ = nullptr;
        auto released = std::move(tunnel_);
        poller_.detach();
        running_ = std::make_shared<std::atomic<bool>>(false);
        return;
    }
    if (poller_.joinable()) poller_.join();
    std::shared_ptr<OwnTunnel> released;
    {
        std::lock_guard g(gate_);
        rtc_session_destroy(session_.exchange(nullptr));
        released = std::move(tunnel_);
    }
}

std::uint32_t OwnConnection::send(crypto::ByteView payload, std::uint32_t kind, std::int32_t tag) {
    static const uint8_t empty = 0;
    std::lock_guard g(gate_);
    rtc_session* s = session_.load();
    if (!s) return 0;
    return rtc_session_send(s, int(kind), std::uint32_t(tag), payload.empty() ? &empty : payload.data(),
                            payload.size(), rtc_session_clock());
}

void OwnConnection::tunnelInput(crypto::ByteView datagram) {
    std::lock_guard g(gate_);
    if (rtc_session* s = session_.load()) rtc_session_tunnel_input(s, datagram.data(), datagram.size());
}

std::optional<std::string> OwnConnection::tunnelPair() {
    char id[33] = {};
    std::lock_guard g(gate_);
    rtc_session* s = session_.load();
    if (!s || rtc_session_tunnel_id(s, id) != 0) return std::nullopt;
    return std::string(id);
}

int OwnConnection::applyRemoteDescription(const std::string& text) {
    rtc_session* s = session_.load();
    return s ? rtc_session_set_remote_description(s, text.c_str()) : -1;
}

int OwnConnection::addRemoteLines(const std::string& text) {
    rtc_session* s = session_.load();
    return s ? rtc_session_add_remote_lines(s, text.c_str()) : -1;
}

void OwnConnection::attachTunnel(std::shared_ptr<OwnTunnel> tunnel) {
    std::shared_ptr<OwnTunnel> previous;
    std::lock_guard g(gate_);
    rtc_session* s = session_.load();
    if (!s) return;
    previous = std::exchange(tunnel_, std::move(tunnel));
    rtc_session_set_tunnel(s, tunnel_ ? tunnelSendHook : nullptr, tunnel_.get());
}

void OwnConnection::detachTunnel() {
    std::shared_ptr<OwnTunnel> previous;
    std::lock_guard g(gate_);
    rtc_session* s = session_.load();
    if (!s) return;
    rtc_session_set_tunnel(s, nullptr, nullptr);
    previous = std::move(tunnel_);
}

bool OwnConnection::withSession(const std::function<void(rtc_session*)>& call) {
    std::lock_guard g(gate_);
    rtc_session* s = session_.load();
    if (!s) return false;
    call(s);
    return true;
}

std::optional<crypto::Bytes> OwnConnection::sign(crypto::ByteView bytes) const {
    const auto* key = keyOf(options_);
    if (!key) return std::nullopt;
    auto signature = key->signDer(bytes);
    if (!signature) return std::nullopt;
    return std::move(*signature);
}

bool OwnConnection::verifyPeerKey(const std::string& peer, crypto::ByteView key64) {
    if (key64.size() != 64) return false;
    crypto::Bytes presented{0x04};
    presented.insert(presented.end(), key64.begin(), key64.end());
    bool technician = role == Role::host;
    PinStore& pins = options_.pins ? *options_.pins : PinStore::shared();
    auto pinned = pins.pin(technician ? "technician" : "host", peer);
    // An entry that does not decode is a pinned key that no presented key equals: replacing it would let
    // whoever presents a key first take over a damaged entry.
    if (pinned.kind == PinStore::Pin::Kind::unreadable) return false;
    if (pinned.kind == PinStore::Pin::Kind::key) return pinned.key == presented;
    pins.pinKey(presented, technician, peer);
    return true;
}

void OwnConnection::log(const std::string& text) const {
    log::line("Kestrelon: KestrelonRTC (" + std::string(roleText(role)) + " to " + peerID + ") " + text);
}

}  // namespace kn
