#include "app/foundation/shared_helpers.h"

#include "platform/text/text.h"

namespace kn {

std::array<std::string, 32> hexBytes(std::span<const std::uint8_t, 32> digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::array<std::string, 32> out;
    for (std::size_t i = 0; i < 32; ++i) out[i] = {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
    return out;
}

bool isNotIDPattern(std::string_view entry) {
    for (char32_t c : text::codePoints(entry))
        if (c != U'*' && !text::isNumber(c)) return true;
    return false;
}

}  // namespace kn
