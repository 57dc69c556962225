#pragma once
// zstd for codec parts: the one-shot packer of a single part, and the continuing stream in which every
// part is one flushed piece of a single long compression (later parts refer back to earlier ones).
// Each stream message starts with a counter byte, so that a lost, repeated or reordered message is
// refused before it can disturb the decompression context.

#include <cstdint>
#include <optional>

#include "picture/codec/codec_bytes.h"
#include "platform/compress/compress.h"

namespace kn {

// One zstd frame at level 3; none when the library fails or the result is not shorter than the input.
// Empty input gives empty output.
std::optional<CodecBytes> zstdPack(CodecView input);

namespace ScreenCodec {
class ZstdUnstream;
}

// One-shot zstd batch of exactly rawLength bytes, or none. The output grows as bytes come out; a frame
// header that declares a large size cannot make it allocate ahead of the data.
std::optional<CodecBytes> zstdUnpack(CodecView packed, std::uint32_t rawLength);

namespace ScreenCodec {

// The largest unpacked batch a peer may announce (0x3FFFFFF).
inline constexpr std::uint32_t kMaxRawLength = 67'108'863;

class ZstdStream {
public:
    static constexpr int kLevel = 7;
    explicit ZstdStream(int level = kLevel, int windowLog = 0) : stream_(level, windowLog) {}

    // [count] + the zstd output of one flush; none for empty input or a failure (count unchanged; after a
    // failure the stream is not used again until reset()).
    std::optional<CodecBytes> pack(CodecView bytes);
    // A new picture grid: a new frame that refers to nothing before, counter 0.
    void reset();
    std::uint8_t count() const { return count_; }

private:
    compress::ZstdCompressStream stream_;
    std::uint8_t count_ = 0;
};

class ZstdUnstream {
public:
    // Exactly `expected` bytes, all input consumed, counter byte equal to count(); else none with the
    // counter unchanged. A refused counter leaves the context untouched; a failed decompression leaves it
    // unusable until reset().
    std::optional<CodecBytes> unpack(CodecView packed, std::uint32_t expected);
    void reset();
    std::uint8_t count() const { return count_; }

private:
    compress::ZstdDecompressStream stream_;
    std::uint8_t count_ = 0;
};

}  // namespace ScreenCodec
}  // namespace kn
