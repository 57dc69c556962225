#include "platform/crypto/base64.h"

#include <array>

namespace kn::crypto {
namespace {

constexpr std::string_view standardAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view urlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> table(std::string_view alphabet) {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}
constexpr auto standardValues = table(standardAlphabet);
constexpr auto urlValues = table(urlAlphabet);

std::string encode(ByteView bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += alphabet[n >> 6 & 63];
        out += alphabet[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    std::uint32_t n = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    if (rest == 2) out += alphabet[n >> 6 & 63];
    if (pad) out.append(3 - rest, '=');
    return out;
}

// Decodes text without padding whose length leaves 0, 2 or 3 after division by 4.
Result<Bytes> decodeUnpadded(std::string_view text, const std::array<std::int8_t, 256>& values) {
    if (text.size() % 4 == 1) return failure("base64: the text has an impossible length");
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        std::int8_t v = values[static_cast<unsigned char>(c)];
        if (v < 0) return failure("base64: the text holds a character outside the alphabet");
        acc = (acc << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    // Whatever is left over (2 or 4 bits) pads the last character and must be zero, so that every
    // byte string has one text only.
    if ((acc & ((1u << bits) - 1)) != 0) return failure("base64: the last character has unused bits set");
    return out;
}

// Splits off "=" padding: none, or one or two that bring the text to a multiple of 4.
Result<std::string_view> stripPadding(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '=') --end;
    std::size_t padding = text.size() - end;
    if (padding == 0) return text;
    if (padding > 2 || text.size() % 4 != 0 || end % 4 + padding != 4)
        return failure("base64: the padding is wrong");
    return text.substr(0, end);
}

}  // namespace

std::string base64Encode(ByteView bytes) { return encode(bytes, standardAlphabet, true); }
std::string base64UrlEncode(ByteView bytes) { return encode(bytes, urlAlphabet, false); }

Result<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return failure("base64: the text is not a multiple of 4 characters");
    auto body = stripPadding(text);
    if (!body) return std::unexpected(body.error());
    return decodeUnpadded(*body, standardValues);
}

Result<Bytes> base64UrlDecode(std::string_view text) {
    auto body = stripPadding(text);
    if (!body) return std::unexpected(body.error());
    return decodeUnpadded(*body, urlValues);
}

}  // namespace kn::crypto
