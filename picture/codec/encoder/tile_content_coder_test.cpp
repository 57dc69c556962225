#include "picture/codec/encoder/tile_content_coder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "picture/codec/codec_records.h"
#include "picture/codec/tile_content.h"

namespace kn {
namespace {

using ScreenCodec::Op;

struct Tile {
    int w = 64, h = 64;
    std::vector<std::uint32_t> pixels;
    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(pixels.data()); }
    std::size_t stride() const { return static_cast<std::size_t>(w) * 4; }
};

Tile make(int w, int h, const std::function<std::uint32_t(int, int)>& color) {
    Tile t{w, h, {}};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) t.pixels.push_back(0xFF000000u | color(x, y));
    return t;
}
// n colours far apart, changing every column: as sharp as a tile gets.
Tile sharpColors(int n) {
    return make(64, 64, [n](int x, int) { return static_cast<std::uint32_t>((x % n) * 0x0F0D0B % 0xFFFFFF) | 0x808080u * ((x % n) & 1); });
}
// A soft gradient: neighbours differ by at most one step.
Tile smooth(int steps) {
    return make(64, 64, [steps](int x, int y) {
        const auto v = static_cast<std::uint32_t>(((x + y) * steps / 127) * 2);
        return (v << 16) | (v << 8) | v;
    });
}

struct Expect {
    std::string name;
    Tile tile;
    TileCodingOptions options;
    bool noHash;
    TileCodingResult result;
    int paletteBits = 0;  // for palette records: the index width written
};

TileCodingOptions with(const std::function<void(TileCodingOptions&)>& change) {
    TileCodingOptions o;
    change(o);
    return o;
}

TEST(TileContentCoder, ChoosesTheRecordTheFrameAllows) {
    const auto none = [](TileCodingOptions&) {};
    const auto coarseIntra = [](TileCodingOptions& o) {
        o.coarseAllowed = true;
        o.intraAllowed = true;
        o.intraExactAllowed = true;
    };
    const auto low = [](TileCodingOptions& o) {
        o.coarseAllowed = true;
        o.halfAllowed = true;
        o.coarsePaletteColors = -1;
        o.textEdgePairs = 24;
    };
    const std::vector<Expect> cases = {
        {"one colour", make(64, 64, [](int, int) { return 0x123456u; }), with(none), false, {1, 0, false}},
        {"one colour, coarse", make(64, 64, [](int, int) { return 0x123456u; }), with(coarseIntra), false, {1, 0, false}},
        {"16 colours", sharpColors(16), with(none), false, {2, 0, false}, 4},
        {"3 colours", sharpColors(3), with(none), false, {2, 0, false}, 2},
        {"2 colours", sharpColors(2), with(none), false, {2, 0, false}, 1},
        {"17 sharp colours", sharpColors(17), with(none), false, {8, 0, false}},
        {"17 colours, no smooth WebP", smooth(40), with([](TileCodingOptions& o) { o.smoothWebP = false; }), false,
         {8, 0, false}},
        {"lossless WebP even for 2 colours", sharpColors(2), with([](TileCodingOptions& o) { o.losslessCoder = 2; }),
         false, {7, 0, false}},
        {"smooth tile of 17 to 256 colours", smooth(40), with(none), false, {7, 1, true}},
        {"300 sharp colours", make(64, 64, [](int x, int y) {
             const auto k = static_cast<std::uint32_t>((x + y * 64) % 300);
             return ((k * 97) % 256) << 16 | (k % 256) << 8 | (k / 256) * 200;
         }),
         with(none), false, {2, 1, true}, 8},
        {"thousands of colours", make(64, 64, [](int x, int y) {
             return static_cast<std::uint32_t>(x * 2) << 16 | static_cast<std::uint32_t>(y * 2) << 8 | 40u;
         }),
         with(none), false, {7, 1, true}},
        {"coarse: intra for a photo", smooth(120), with(coarseIntra), false, {13, 2, false}},
        {"coarse without a hash: never intra", smooth(120), with(coarseIntra), true, {7, 2, false}},
        {"low mode: half size", make(64, 64, [](int x, int y) {
             return static_cast<std::uint32_t>(x * 2) << 16 | static_cast<std::uint32_t>(y * 2) << 8 | 40u;
         }),
         with(low), false, {15, 2, true}},
        {"low mode: a 3-pixel strip is never halved", make(3, 64, [](int x, int y) {
             return static_cast<std::uint32_t>(x * 10) << 16 | static_cast<std::uint32_t>(y * 2) << 8 | 40u;
         }),
         with(low), false, {7, 2, false}},
    };
    for (const Expect& c : cases) {
        std::vector<std::uint8_t> out = {0xAA};  // appended to, never cleared
        const auto result = encodeTileContent(c.tile.data(), c.tile.stride(), 0, 0, c.tile.w, c.tile.h, 0x1122334455667788ull,
                                              c.noHash, c.options, out);
        EXPECT_EQ(result, c.result) << c.name << ": op " << int(result.op) << " quality " << int(result.quality);
        ASSERT_EQ(out[0], 0xAA);
        ASSERT_EQ(out[1], result.op) << c.name;
        const std::size_t body = c.noHash ? 2 : 10;
        if (!c.noHash) {
            EXPECT_EQ(out[2], 0x88) << c.name;
        }
        if (c.paletteBits) {
            EXPECT_EQ(out[body + 1 + 3 * (out[body] + 1)], c.paletteBits) << c.name;
        }
        // Exact records give back the tile's own pixels.
        if (result.quality == 0 && result.op != 13 && result.op != 16) {
            auto decoded = ScreenCodec::decodeTileContent(static_cast<Op>(result.op),
                                                          ScreenCodec::Reader(CodecView(out).subspan(body)), c.tile.w,
                                                          c.tile.h);
            ASSERT_TRUE(decoded.has_value()) << c.name;
            if (auto* pixels = std::get_if<ScreenCodec::PixelTile>(&*decoded)) {
                EXPECT_EQ(pixels->pixels, c.tile.pixels) << c.name;
            }
        }
    }
}

TEST(TileContentCoder, APhotoWithoutJpegIsSentExactlyNotAsAnEmptyJpeg) {
    const Tile tile = make(64, 64, [](int x, int y) { return static_cast<std::uint32_t>(x * 3) << 16 | static_cast<std::uint32_t>(y * 3); });
    for (const auto& jpeg : {std::optional<std::vector<std::uint8_t>>{}, std::optional(std::vector<std::uint8_t>{})}) {
        std::vector<std::uint8_t> out;
        const auto result = appendPhotoRecord(jpeg, tile.data(), tile.stride(), 0, 0, 64, 64, 5, false, out);
        EXPECT_EQ(result, (TileCodingResult{8, 0, true}));
        ASSERT_EQ(out[0], 8);
        auto decoded = ScreenCodec::decodeTileContent(Op::qoi, ScreenCodec::Reader(CodecView(out).subspan(9)), 64, 64);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(std::get<ScreenCodec::PixelTile>(*decoded).pixels, tile.pixels);
    }
    std::vector<std::uint8_t> out;
    EXPECT_EQ(appendPhotoRecord(std::vector<std::uint8_t>{1, 2, 3}, tile.data(), tile.stride(), 0, 0, 64, 64, 5, true, out).op, 3);
}

TEST(TileContentCoder, ReducedColoursCarryTheTilesOwnHashAtFineQuality) {
    const Tile tile = sharpColors(40);
    TileCodingOptions options;
    options.reducedColors = 4;
    std::vector<std::uint8_t> out;
    const auto result = encodeTileContent(tile.data(), tile.stride(), 0, 0, 64, 64, 0x77, false, options, out);
    EXPECT_EQ(result.quality, 1);
    EXPECT_EQ(result.op, 2);
    EXPECT_EQ(out[1], 0x77);
    EXPECT_LE(out[9] + 1, 4);  // at most four colours
}

}  // namespace
}  // namespace kn
