// The identity check reads the peer's "auth" message and the two session descriptions, and this
// computer's pin store file. The first byte picks the input:
//   0  the host's "auth" message as the viewer receives it, checked against two fixed descriptions
//      (signature, key, HMAC proofs) and decided on by both sides' rules;
//   1  two descriptions split at 0xFF: their fingerprints and the comparison code;
//   2  the pin store file's bytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "connect/peer_verification.h"
#include "fuzz/fuzz_input.h"
#include "platform/crypto/hash.h"

using namespace kn;

namespace {

// The viewer's and the host's descriptions, as far as the check reads them; the seeds are signed by
// the host over these.
constexpr std::string_view kViewerDescription = "v=0\r\na=fingerprint:sha-256 4E:2B:F6:96:2F:D3:CB:F8\r\n";
constexpr std::string_view kHostDescription = "v=0\r\na=fingerprint:sha-256 6F:F1:D0:B6:E4:9D:37:2F\r\n";
constexpr std::string_view kHostID = "123456789";
const crypto::Bytes kProof(32, 7);

ProofKeys proofKeys() {
    return {[](const std::string& hostID, crypto::ByteView proof) {
                crypto::Bytes input(hostID.begin(), hostID.end());
                input.insert(input.end(), proof.begin(), proof.end());
                return crypto::sha256(input);
            },
            true};
}

void authMessage(std::string_view text) {
    auto message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) return;
    const auto keys = proofKeys();
    auto result = PeerVerification::verify(message, "host", kViewerDescription, kHostDescription, kHostID,
                                           crypto::ByteView(kProof), keys);
    if (result && result->key.size() != 65) fuzz::fail("a verified key that is not a P-256 point");
    auto transcript = PeerVerification::transcript("host", *PeerVerification::fingerprint(kHostDescription),
                                                   *PeerVerification::fingerprint(kViewerDescription), kHostID);
    (void)PeerVerification::checkMac(message, transcript, kHostID, kProof, keys);
    (void)PeerVerification::isBrowserAuth(message, "");
    (void)PeerVerification::decideBrowserOnHost(message, kHostDescription, kViewerDescription, kHostID,
                                                crypto::ByteView(kProof), keys);
    PinStore::Pin none, pinned{PinStore::Pin::Kind::key, crypto::Bytes(65, 4)};
    for (const auto* pin : {&none, &pinned}) {
        (void)PeerVerification::decideOnHost(result, true, *pin, "987654321");
        (void)PeerVerification::decideOnViewer(result, true, *pin, false);
    }
}

void pinStoreFile(std::string_view bytes) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kn-pins-fuzz-" + std::to_string(::getpid()) + ".json");
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
    // Nothing is written back: the fuzzer's file stays as it is for the next run.
    PinStore store(file, [](const std::filesystem::path&, const std::string&) {});
    for (const char* role : {"host", "technician"}) {
        (void)store.pinnedCount(role);
        for (const char* peer : {"111", "123456789", ""}) {
            auto pin = store.pin(role, peer);
            auto key = store.knownKey(role, peer);
            if (key && pin.kind != PinStore::Pin::Kind::key) fuzz::fail("a known key that is not pinned as a key");
        }
    }
    store.pinKey(crypto::Bytes(65, 4), true, "111");
    if (store.pin("technician", "111").kind != PinStore::Pin::Kind::key) fuzz::fail("a pinned key is not kept");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    switch (input.byte() % 3) {
        case 0: authMessage(input.rest()); break;
        case 1: {
            auto local = input.field();
            auto remote = input.rest();
            (void)PeerVerification::fingerprint(local);
            if (PeerVerification::comparisonCode(local, remote) != PeerVerification::comparisonCode(remote, local))
                fuzz::fail("the comparison code depends on which description is local");
            break;
        }
        case 2: pinStoreFile(input.rest()); break;
    }
    return 0;
}
