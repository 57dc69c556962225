#pragma once
// The byte conventions every screen-codec message shares: unsigned little-endian integers with no
// padding, LEB128 varints (at most 5 bytes on reading) and zigzag-mapped signed deltas. The writers
// append to a growable array and never fail; the reader is a cursor over a view it does not own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kn {

using CodecBytes = std::vector<std::uint8_t>;
using CodecView = std::span<const std::uint8_t>;

void appendUInt16LE(std::uint16_t value, CodecBytes& array);
void appendUInt32LE(std::uint32_t value, CodecBytes& array);
void appendUInt64LE(std::uint64_t value, CodecBytes& array);
// As many 7-bit groups as the value needs, least significant first (300 is AC 02).
void appendVarint(std::uint64_t value, CodecBytes& array);

// d -> 2d for d >= 0, -2d - 1 for d < 0.
constexpr std::uint64_t zigzag(std::int64_t d) {
    return (static_cast<std::uint64_t>(d) << 1) ^ static_cast<std::uint64_t>(d >> 63);
}
constexpr std::int64_t unzigzag(std::uint64_t v) {
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

namespace ScreenCodec {

// A cursor over one message. Every read checks the remaining count first; a read that does not fit
// answers nullopt and leaves `at` where it was (a failed varint keeps the bytes it consumed: the caller
// abandons the message anyway). A plain value: copying it saves a position.
struct Reader {
    CodecView bytes;
    std::int64_t at = 0;

    Reader() = default;
    explicit Reader(CodecView view) : bytes(view) {}

    std::int64_t remaining() const { return static_cast<std::int64_t>(bytes.size()) - at; }
    bool atEnd() const { return remaining() <= 0; }

    std::optional<std::uint8_t> u8();
    std::optional<std::uint16_t> u16();
    std::optional<std::uint32_t> u32();
    std::optional<std::uint64_t> u64();
    // A view of the next n bytes, no copy; slice(0) succeeds even on an exhausted reader.
    std::optional<CodecView> slice(std::int64_t n);
    // 1 to 5 bytes, values up to 2^35 - 1; a fifth byte with its top bit set is refused.
    std::optional<std::uint64_t> varint();
};

}  // namespace ScreenCodec
}  // namespace kn
