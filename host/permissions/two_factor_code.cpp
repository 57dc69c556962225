#include <cctype>

#include <fmt/format.h>

#include "connect/signaling_client.h"
#include "host/permissions/unattended_access.h"
#include "platform/crypto/hash.h"

namespace kn {

std::string TwoFactorCode::newSecret() {
    auto bytes = crypto::randomBytes(20);
    if (!bytes || bytes->size() != 20) return {};
    return std::string(bytes->begin(), bytes->end());
}

std::string TwoFactorCode::base32(std::string_view data) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char byte : data) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            out += alphabet[(buffer >> (bits - 5)) & 31];
            bits -= 5;
        }
    }
    if (bits > 0) out += alphabet[(buffer << (5 - bits)) & 31];
    return out;
}

std::string TwoFactorCode::setupLink(std::string_view secret, std::string_view hostID) {
    std::string label = "Kestrelon:";
    // A path keeps letters, digits and "-._~:@!$&'()*+,;="; everything else is percent-encoded.
    for (unsigned char c : groupedID(hostID)) {
        if (std::isalnum(c) || std::string_view("-._~:@!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos)
            label += static_cast<char>(c);
        else
            label += fmt::format("%{:02X}", c);
    }
    return "otpauth://totp/" + label + "?secret=" + base32(secret) + "&issuer=Kestrelon&digits=6&period=30";
}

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
    if (!secret || secret->empty()) return false;
    std::string digits;
    for (char c : typed)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    auto now = dispatch::wallNow();
    std::erase_if(recentCodes_, [&](auto& e) { return now - e.second >= std::chrono::seconds(120); });
    if (digits.size() != 6 || recentCodes_.contains(digits)) return false;
    // All three steps are worked out and compared in constant time, so the time taken tells nothing.
    bool matched = false;
    for (int step : {-1, 0, 1})
        matched |= UnattendedPasswords::sameProof(code(*secret, now + std::chrono::seconds(30 * step)), digits);
    if (matched) recentCodes_[digits] = now;
    return matched;
}

}  // namespace kn
