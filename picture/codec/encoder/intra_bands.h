#pragma once
// The coarse pass's hardware pictures and the exact LZMA bands: the coder the encoder talks to (the
// video coders provide it later; tests give a fake), and the planning both steps share: which tiles go
// into which band, and whether packing bands pays against sending the tiles.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "picture/codec/codec_records.h"

namespace kn {

// A picture made by an intra coder, owning its bytes.
struct CodedIntraPicture {
    ScreenCodec::IntraKind kind = ScreenCodec::IntraKind::h264;
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    std::uint8_t nalLength = 4;
    std::vector<std::vector<std::uint8_t>> sets;
    std::vector<std::uint8_t> sample;

    // The bytes its record adds to a part body.
    void appendRecord(CodecBytes& body, std::int64_t tiles) const;
};

// One rectangle to be coded as a picture, and the tile rectangles inside it that the picture carries.
struct IntraBand {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    std::vector<ScreenCodec::Rect> tiles;
};

class IntraBandCoder {
public:
    virtual ~IntraBandCoder() = default;
    virtual ScreenCodec::IntraKind kind() const = 0;
    // One optional picture per band, in band order; returns when all are done.
    virtual std::vector<std::optional<CodedIntraPicture>> encodeBands(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                                                     const std::vector<IntraBand>& bands) = 0;
    // Makes its sessions ready for the band sizes of a width x height area ahead of the first picture;
    // answers how many it made. A coder without sessions makes none.
    virtual int warmUp(int /*width*/, int /*height*/) { return 0; }
};

// Width of one picture column: the picture split into equal columns of at most 8,192 (HEVC) or 4,096
// (H.264) pixels, rounded up to a multiple of 64.
std::int64_t intraPictureWidth(std::int64_t width, ScreenCodec::IntraKind kind);

struct BandPlan {
    std::vector<IntraBand> bands;
    std::vector<std::vector<std::int64_t>> bandTiles;  // the tile indices of each band
    std::vector<std::int64_t> fallback;                // tiles of groups too small for a picture
    std::vector<std::int64_t> rawSizes;                // 3 bytes a pixel of every group's tiles, small ones too
};
// Hardware pictures: tiles grouped by 8 tile rows and one picture column; groups under 8 tiles fall back.
BandPlan planHardwareBands(std::span<const std::int64_t> tiles, std::int64_t cols, std::int64_t width,
                           std::int64_t height, ScreenCodec::IntraKind kind);
// Exact bands: tiles grouped by 8 tile rows over the whole width; groups under 8 tiles fall back.
BandPlan planExactBands(std::span<const std::int64_t> tiles, std::int64_t cols, std::int64_t width, std::int64_t height);

struct ExactBandsCost {
    double packSeconds = 0, sendSeconds = 0;
    bool pays() const { return sendSeconds >= packSeconds; }
};
// Raw sizes are 3 bytes a pixel; at most half the processors pack at once; the longest band or the even
// share of the total decides the packing time.
ExactBandsCost exactBandsCost(std::span<const std::int64_t> rawSizes, int processors, double lzmaSpeed, double lzmaRatio,
                              double linkRate);

}  // namespace kn
