#include <cctype>

#include <fmt/format.h>

#include "host/permissions/unattended_access.h"
#include "platform/crypto/hash.h"

namespace kn {

std::string TwoFactorCode::code(std::string_view secret, dispatch::WallTime at) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    std::uint64_t counter = static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds) / 30;
    std::uint8_t message[8];
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<std::uint8_t>(counter & 0xff);
        counter >>= 8;
    }
    auto mac = crypto::hmac(crypto::Digest::sha1, crypto::bytesOf(secret), crypto::ByteView(message, 8));
    int offset = mac[19] & 0x0f;
    std::uint32_t value = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                          (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                          (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    return fmt::format("{:06d}", value % 1000000);
}

bool TwoFactorCode::verify(std::string_view typed, const std::optional<std::string>& secret) {
    if (!secret) return false;
    std::string digits;
    for (char c : typed)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    auto now = dispatch::wallNow();
    std::erase_if(recentCodes_, [&](auto& e) { return now - e.second >= std::chrono::seconds(120); });
    if (digits.size() != 6 || recentCodes_.contains(digits)) return false;
    for (int step : {0, -1, 1}) {
        if (code(*secret, now + std::chrono::seconds(30 * step)) == digits) {
            recentCodes_[digits] = now;
            return true;
        }
    }
    return false;
}

}  // namespace kn
