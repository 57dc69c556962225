// What reaches the host's secrets and permissions from outside: the "auth" proof and the "otp" code of a
// connect request, and the stored profile lists and hours texts (settings files anyone with the account
// can edit). The first byte picks the reader; none may throw, and nothing unproven may pass.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "connect/signal_message.h"
#include "fuzz/fuzz_input.h"
#include "host/permissions/permission_profile.h"
#include "host/permissions/unattended_access.h"

namespace {

constexpr std::string_view kID = "123456789";

struct Host {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-fuzz-secrets-" + std::to_string(::getpid()));
    kn::UserDefaults defaults{dir / "defaults.json", dir / "managed"};
    kn::FileKeychain keychain{dir / "keychain"};
    kn::UnattendedPasswords passwords{defaults, keychain};
    // One value in each stored form; the v2 key of the first form is worked out once and kept.
    std::vector<std::string> stored{kn::UnattendedPasswords::passwordDigest(kID, "correct horse"),
                                    std::string(1, '\x02') + std::string(32, 'k')};
    kn::TwoFactorCode codes;
    ~Host() { std::filesystem::remove_all(dir); }
};

Host& host() {
    static Host h;
    return h;
}

kn::Json parse(std::string_view text) { return kn::Json::parse(text, nullptr, false); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    const std::uint8_t selector = input.byte() % 4;
    auto text = input.rest();
    auto& h = host();
    switch (selector) {
        case 0: {  // a connect request's "auth", read as the request reader reads it, then checked
            auto json = parse(text);
            if (json.is_discarded()) return 0;
            auto message = kn::SignalMessage::decode(kn::Json{{"t", "connect"}, {"sid", "s"}, {"auth", json}});
            if (!message || !message->auth) return 0;
            auto& proof = *message->auth;
            // Nobody knows the proof of a value in its v2 form with this made-up key: it must never pass.
            auto at = h.passwords.check(proof, h.stored, kID);
            if (at && *at == 1) kn::fuzz::fail("a proof passed for a key nobody knows");
            if (at && proof.nonce.size() < 16) kn::fuzz::fail("a short nonce passed");
            return 0;
        }
        case 1: {  // a typed or sent "otp" code
            std::string secret = "12345678901234567890";
            bool ok = h.codes.verify(text, secret);
            std::size_t digits = 0;
            for (char c : text) digits += (c >= '0' && c <= '9');
            if (ok && digits != 6) kn::fuzz::fail("a code without six digits passed");
            (void)h.codes.verify(text, std::nullopt);
            return 0;
        }
        case 2: {  // a stored profile list: every element that reads writes back out to itself
            auto json = parse(text);
            if (json.is_discarded()) return 0;
            if (!json.is_array()) json = kn::Json::array({json});
            for (auto& item : json) {
                (void)kn::SessionPermissions::fromJson(item);
                auto p = kn::PermissionProfile::fromJson(item);
                if (!p) continue;
                auto again = kn::PermissionProfile::fromJson(p->toJson());
                if (!again || !(*again == *p)) kn::fuzz::fail("a profile changes on the way out and back");
            }
            return 0;
        }
        default: {  // the hours texts
            std::string s(text);
            auto days = kn::UnattendedHours::parseDays(s);
            if (days)
                for (int d : *days)
                    if (d < 1 || d > 7) kn::fuzz::fail("a day outside 1 to 7");
            auto minutes = kn::UnattendedHours::parseTime(s);
            if (minutes && (*minutes < 0 || *minutes > 1439)) kn::fuzz::fail("a time outside the day");
            return 0;
        }
    }
}
