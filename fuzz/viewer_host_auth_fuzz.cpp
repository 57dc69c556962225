// The viewer's check of the host's "auth" message, against the fingerprints of a real session's two
// descriptions. Input: a flags byte (bit 0 an access key, bit 1 the LAN withheld it, bits 2-3 the pin:
// none, another key, the signing key, an entry that is no key; bit 4 the message starts from a valid
// signed one whose members the fuzzed object then replaces), then the message's JSON text.
// Property: the host never counts as proven with a signature that does not hold for this pair.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"
#include "platform/crypto/hash.h"

using namespace kn;

namespace {

// The viewer answered, the host offered; as far as the check reads them.
constexpr std::string_view kViewer =
    "v=0\r\na=fingerprint:sha-256 6F:F1:D0:B6:E4:9D:37:2F:2A:61:36:31:8B:0C:27:94:37:D2:8C:26:D3:79:C8:FF:6B:A2:04:88:5C:B3:7A:5F\r\n";
constexpr std::string_view kHost =
    "v=0\r\na=fingerprint:sha-256 4E:2B:F6:96:2F:D3:CB:F8:01:41:21:E9:B4:87:F4:EF:7C:88:17:C1:73:BF:A9:5B:8C:86:DB:FC:30:F8:2B:3A\r\n";

struct Peer final : SessionPeer {
    std::optional<std::string> localDescription() const override { return std::string(kViewer); }
    std::optional<std::string> remoteDescription() const override { return std::string(kHost); }
};

ProofKeys keys() {
    return {[](const std::string& hostID, crypto::ByteView proof) {
                crypto::Bytes input(hostID.begin(), hostID.end());
                input.insert(input.end(), proof.begin(), proof.end());
                return crypto::sha256(input);
            },
            true};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto hostKey = *crypto::P256PrivateKey::generate();
    static const auto otherKey = crypto::P256PrivateKey::generate()->publicKey().x963();
    static const std::vector<std::uint8_t> access(32, 7);
    fuzz::Input in(data, size);
    auto flags = in.byte();
    fuzz::Viewer v(ViewerController::Mode::screen, flags & 1 ? std::optional(access) : std::nullopt);
    v.viewer->proofKeys = keys();
    v.viewer->session.lanWithholdsPassword = flags & 2;
    v.viewer->setPeerConnection(std::make_shared<Peer>());
    v.viewer->setPhase({ViewerController::Phase::Kind::connected});
    PinStore::shared().forgetAll();
    switch ((flags >> 2) & 3) {
    case 1: PeerVerification::pinKey(otherKey, false, "123456789"); break;
    case 2: PeerVerification::pinKey(hostKey.publicKey().x963(), false, "123456789"); break;
    default: break;
    }
    v.viewer->checkHostIdentity(*v.input);
    v.viewer->sendToRemote({{"t", "key"}, {"code", "KeyA"}});

    Json message = parsePeerJson(in.rest());
    if (flags & 16) {
        std::optional<crypto::ByteView> proof;
        if (flags & 1) proof = crypto::ByteView(access);
        auto signed_ = *PeerVerification::authMessage(hostKey, "host", kHost, kViewer, "123456789", proof, keys());
        if (message.is_object())
            for (auto& [k, value] : message.items()) signed_[k] = value;
        message = signed_;
    }
    v.viewer->hostAuthReceived(message);
    v.settle();

    bool verifies = PeerVerification::verify(message, "host", kViewer, kHost, "123456789",
                                             v.viewer->proofInUse(), keys())
                        .has_value();
    bool ended = v.viewer->session.phase.kind == ViewerController::Phase::Kind::ended;
    if (!verifies && !ended) fuzz::fail("an answer that does not verify left the session running");
    if (ended && !v.viewer->security.heldInput.empty()) fuzz::fail("typing still held after the session ended");
    return 0;
}
