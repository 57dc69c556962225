// What the server says about notices and releases, and the signed backup of its notices. The first byte
// picks the reader:
//   0  a backup file as fetched (its outer JSON and signature check);
//   1  a backup file's payload, signed here with a test key, so that the reading past the signature
//      (kind, issue time, targeting rules, notices) is reached;
//   2  one notice object of a server answer, and the localised text reader;
//   3  two versions split at 0xFF, compared;
//   4  a server answer's "releases" object, stored, then asked about a remote computer whose os text
//      follows after 0xFF.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "app/foundation/remote_info.h"
#include "app/notices/app_notices.h"
#include "app/notices/release_info.h"
#include "fuzz/fuzz_input.h"
#include "platform/crypto/base64.h"
#include "platform/defaults/user_defaults.h"

using namespace kn;

namespace {

// RFC 8032 section 7.1, test 1: published test data, the key the backup fixtures are signed with.
constexpr std::uint8_t kTestSecret[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                          0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                          0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};
constexpr double kNow = 1767225600;  // 2026-01-01 00:00:00 UTC, the time the seeds were written for

struct Signer {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kTestSecret, sizeof kTestSecret);
    std::string publicKey = [this] {
        std::uint8_t raw[32];
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &length);
        return crypto::base64Encode({raw, length});
    }();

    std::string sign(std::string_view payload) const {
        std::uint8_t signature[64];
        std::size_t length = sizeof signature;
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key);
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const std::uint8_t*>(payload.data()),
                       payload.size());
        return crypto::base64Encode({signature, length});
    }
};

const Signer& signer() {
    static const Signer instance;
    return instance;
}

// The release tables keep their state in settings: one file in a folder of this process, kept for its life.
UserDefaults& defaults() {
    static UserDefaults* instance = [] {
        auto folder = std::filesystem::temp_directory_path() / ("kn-notices-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        return new UserDefaults(folder / "defaults.json", folder / "managed");
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t selector = input.byte() % 5;
    AppNotices::BackupReading reading{signer().publicKey, kNow, "2.0", {"en", "https://web.example"}};
    switch (selector) {
        case 0:
            (void)AppNotices::readBackup(input.rest(), reading);
            break;
        case 1: {
            auto payload = input.rest();
            Json file = {{"payload", std::string(payload)}, {"signature", signer().sign(payload)}};
            std::string body = file.dump(-1, ' ', false, Json::error_handler_t::replace);
            // A payload that is not UTF-8 cannot be a JSON text; the file carries it replaced, unsigned.
            auto notices = AppNotices::readBackup(body, reading);
            if (notices)
                for (const auto& notice : *notices)
                    if (notice.id.empty()) fuzz::fail("a backup notice without an id");
            break;
        }
        case 2: {
            auto json = Json::parse(input.rest(), nullptr, false);
            if (json.is_discarded()) break;
            (void)AppNotices::Notice::fromJson(json, reading.reading);
            (void)AppNotices::localizedText(json, "en");
            break;
        }
        case 3: {
            auto a = input.field();
            auto b = input.rest();
            if (AppNotices::compareVersions(a, b) != -AppNotices::compareVersions(b, a))
                fuzz::fail("version comparison is not antisymmetric");
            break;
        }
        case 4: {
            auto json = Json::parse(input.field(), nullptr, false);
            if (json.is_discarded()) break;
            ReleaseInfo releases(defaults());
            releases.storeReleases(json);
            RemoteInfo info;
            info.os = std::string(input.field());
            auto version = input.rest();
            if (auto line = releasePlatform(info)) {
                (void)releases.newerVersionLines(version, *line);
                (void)releases.newerReleaseSince(version, *line);
                (void)canUpdateQuietly(version, *line);
            }
            break;
        }
    }
    return 0;
}
