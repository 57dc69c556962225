#pragma once
// The intra codec: rectangles of a screen picture as self-contained pictures that need no earlier
// picture — H.264 key frames from the software coder, and an exact LZMA coding of the 24-bit pixels of
// the 64 x 64 cells that hold given tiles — and the decoder that turns such pictures back into pixels.
// The screen codec's encoder and decoder reach these through their intra hooks; the piece decoder
// through its moving-area hook.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "picture/codec/codec_records.h"
#include "picture/codec/decoder/screen_codec_decoder.h"
#include "picture/codec/encoder/intra_bands.h"

namespace kn::video {
class CompressionSession;
class DecompressionSession;
}  // namespace kn::video

namespace kn::IntraCodec {

using Kind = ScreenCodec::IntraKind;

// The width of the bands an area of `width` pixels is cut into: equal parts of at most 8192 (HEVC) or
// 4096 pixels, rounded up to a multiple of 64.
int bandWidth(int width, Kind kind);
// The distinct even band sizes of a width x height area, at most 512 rows high.
std::vector<std::pair<int, int>> bandSizes(int width, int height, Kind kind);

// The w x h rectangle of screen pixels (B, G, R, X; `stride` pixels a row) as I420 of the even size
// above it, with the BT.709 matrix over the full range and chroma from 2 x 2 blocks; an odd last row or
// column repeats the one before it.
std::vector<std::uint8_t> toI420(const std::uint32_t* pixels, std::size_t stride, int w, int h);

// The 64 x 64 cells of the area that hold a tile's top-left corner, their blue, green and red bytes
// packed and LZMA-compressed behind the cell mask; none when no cell is marked or compression fails.
std::optional<CodedIntraPicture> encodeLZMA(const std::uint8_t* pixels, std::size_t bytesPerRow, int x, int y, int w, int h,
                                            std::span<const ScreenCodec::Rect> tiles);
// w x h pixels (stride w): coded cells opaque, the others 0; none when the sample does not hold exactly
// the bytes its mask announces.
std::optional<IntraDecoder::Picture> decodeLZMA(const ScreenCodec::IntraPicture& picture);

// The formats this computer decodes: "hevc" where a decoder exists, then "h264".
std::vector<std::string> decodableKinds();

// Turns pictures back into pixels: LZMA directly, H.264 and HEVC through a decompression session per
// stream format (kind, NAL length and parameter sets), at most four kept. One queue at a time.
class Decoder : public IntraDecoder {
public:
    static constexpr std::size_t kMaxSessions = 4;
    Decoder();
    ~Decoder() override;
    // LZMA: w x h, stride w. Video: the even width x even height, stride the even width, opaque pixels.
    std::optional<Picture> decode(const ScreenCodec::IntraPicture& picture) override;
    std::size_t sessionCount() const { return sessions_.size(); }

private:
    std::map<std::string, std::unique_ptr<video::DecompressionSession>> sessions_;
};

// Makes key-frame pictures of bands through a compression session per even band size (at most four
// kept; a fifth size drops them all).
class Encoder : public IntraBandCoder {
public:
    static constexpr std::size_t kMaxSessions = 4;
    explicit Encoder(Kind kind);
    ~Encoder() override;
    Kind kind() const override { return kind_; }
    // Makes and primes the sessions of every band size of a width x height area; answers how many.
    int warmUp(int width, int height) override;
    std::vector<std::optional<CodedIntraPicture>> encodeBands(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                                             const std::vector<IntraBand>& bands) override;
    std::size_t sessionCount() const;

private:
    struct Entry {
        std::unique_ptr<video::CompressionSession> session;
        std::int64_t frames = 0;
    };
    // Shared, so that a band whose session was dropped by a later band's new size still holds it (its
    // encode then answers the invalid-session status).
    std::shared_ptr<Entry> sessionForSize(int evenWidth, int evenHeight);

    Kind kind_;
    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<Entry>> sessions_;
};

}  // namespace kn::IntraCodec
