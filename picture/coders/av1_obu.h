#pragma once
// AV1 temporal units in the low-overhead format (OBUs, each with its size): the split into OBUs, the
// sequence header as far as a decoder's format needs it, and the AV1 codec configuration record ("av1C")
// that describes the stream to the decoder. Every reader takes a peer's bytes: malformed input gives
// none as a whole, never a partial answer.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kn {

namespace AV1OBU {

// One OBU: its type, the whole OBU (header and size field included) and its payload, as byte offsets.
struct Unit {
    int type = 0;
    std::size_t begin = 0, end = 0;
    std::size_t payloadBegin = 0, payloadEnd = 0;
    bool operator==(const Unit&) const = default;
};

inline constexpr int kSequenceHeader = 1;
inline constexpr int kTemporalDelimiter = 2;
inline constexpr int kFrame = 6;

// The OBUs of a temporal unit; none when the bytes are not a well-formed OBU sequence (empty bytes: none
// found, an empty list).
std::optional<std::vector<Unit>> units(std::span<const std::uint8_t> bytes);

struct SequenceInfo {
    int profile = 0, level = 0, tier = 0, bitDepth = 8;
    std::int64_t maxWidth = 0, maxHeight = 0;
    bool monochrome = false;
    int subsamplingX = 1, subsamplingY = 1, chromaSamplePosition = 0;
    bool operator==(const SequenceInfo&) const = default;
};

// The payload of a sequence-header OBU; none when it ends early.
std::optional<SequenceInfo> sequenceInfo(std::span<const std::uint8_t> payload);

// Bits most significant first, over bytes that outlive the reader.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    // n from 0 to 32; fails (the position stays) for more or when fewer bits remain.
    std::optional<std::uint32_t> read(int n);
    std::optional<std::uint32_t> uvlc();
    bool skip(std::int64_t n);

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace AV1OBU

// What a decoder is told about an AV1 stream: the codec 'av01', the largest picture and the av1C record
// (4 bytes, then the whole sequence-header OBU).
struct AV1FormatDescription {
    std::int64_t width = 0, height = 0;
    std::vector<std::uint8_t> av1C;
};
std::optional<AV1FormatDescription> av1FormatDescription(const AV1OBU::SequenceInfo& info,
                                                         std::span<const std::uint8_t> sequenceHeaderOBU);

}  // namespace kn
