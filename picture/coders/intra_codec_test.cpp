#include "picture/coders/intra_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/compress/compress.h"

namespace kn::IntraCodec {
namespace {

using ScreenCodec::IntraPicture;
using ScreenCodec::Rect;

// A screen picture of w x h pixels (B, G, R, X in memory) with a smooth pattern.
struct Screen {
    int w, h;
    std::vector<std::uint32_t> pixels;
    Screen(int width, int height) : w(width), h(height), pixels(std::size_t(width) * height) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels[std::size_t(y) * w + x] = std::uint32_t((x * 2) & 0xff) | std::uint32_t((y * 3) & 0xff) << 8 |
                                                 std::uint32_t((x + y) & 0xff) << 16 | 0x11000000u;
    }
    const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(pixels.data()); }
    std::size_t stride() const { return std::size_t(w) * 4; }
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * w + x]; }
};

IntraPicture view(const CodedIntraPicture& p) {
    IntraPicture v{p.kind, p.x, p.y, p.w, p.h, p.nalLength, {}, p.sample};
    for (auto& s : p.sets) v.sets.push_back(s);
    return v;
}

int channelDistance(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16}) d = std::max(d, std::abs(int(a >> shift & 0xff) - int(b >> shift & 0xff)));
    return d;
}

TEST(IntraCodec, BandWidthsAndSizes) {
    EXPECT_EQ(bandWidth(5000, Kind::h264), 2560);
    EXPECT_EQ(bandWidth(4096, Kind::hevc), 4096);
    EXPECT_EQ(bandWidth(8193, Kind::hevc), 4160);
    EXPECT_EQ(bandWidth(4097, Kind::h264), 2112);
    EXPECT_EQ(bandSizes(5000, 1080, Kind::h264),
              (std::vector<std::pair<int, int>>{{2560, 512}, {2560, 56}, {2440, 512}, {2440, 56}}));
    EXPECT_EQ(bandSizes(101, 51, Kind::h264), (std::vector<std::pair<int, int>>{{102, 52}}));
    EXPECT_TRUE(bandSizes(0, 100, Kind::h264).empty());
}

TEST(IntraCodec, LzmaCellsRoundTripExactly) {
    Screen screen(300, 200);
    // An area of 100 x 70 at (10, 20): a 2 x 2 grid of 64 x 64, 36 x 64, 64 x 6 and 36 x 6. Tiles mark the
    // cells of their top-left corners: cells 1 and 2; a tile left of the area marks nothing.
    std::vector<Rect> tiles{{80, 20, 16, 16}, {10, 84, 16, 6}, {5, 20, 16, 16}};
    auto coded = encodeLZMA(screen.bytes(), screen.stride(), 10, 20, 100, 70, tiles);
    ASSERT_TRUE(coded);
    EXPECT_EQ(coded->kind, Kind::lzma);
    EXPECT_EQ(coded->nalLength, 0);
    EXPECT_EQ(coded->sample[0], 0b0110) << "a one-byte mask";
    auto raw = compress::lzmaDecompress(std::span(coded->sample).subspan(1), 1 << 20);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->size(), std::size_t(36 * 64 + 64 * 6) * 3);
    EXPECT_EQ(std::vector<std::uint8_t>(raw->begin(), raw->begin() + 3),
              (std::vector<std::uint8_t>{std::uint8_t(screen.at(74, 20)), std::uint8_t(screen.at(74, 20) >> 8),
                                         std::uint8_t(screen.at(74, 20) >> 16)}))
        << "cell 1 starts at column 64 of the area";

    auto decoded = decodeLZMA(view(*coded));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->stride, 100);
    for (auto [x, y] : {std::pair(64, 0), std::pair(99, 63), std::pair(0, 64), std::pair(63, 69)})
        EXPECT_EQ(decoded->pixels[std::size_t(y) * 100 + x], (screen.at(10 + x, 20 + y) & 0xFFFFFF) | 0xFF000000u) << x << "," << y;
    EXPECT_EQ(decoded->pixels[0], 0u) << "uncoded cells stay 0";
    EXPECT_EQ(decoded->pixels[std::size_t(69) * 100 + 99], 0u);

    EXPECT_FALSE(encodeLZMA(screen.bytes(), screen.stride(), 10, 20, 100, 70, std::vector<Rect>{{5, 20, 16, 16}}));
    auto shorter = *coded;
    auto fewer = compress::lzmaCompress(std::vector<std::uint8_t>(10, 1));
    shorter.sample.resize(1);
    shorter.sample.insert(shorter.sample.end(), fewer->begin(), fewer->end());
    EXPECT_FALSE(decodeLZMA(view(shorter))) << "fewer bytes than the mask announces";
    shorter.sample.resize(1);
    EXPECT_FALSE(decodeLZMA(view(shorter))) << "a sample no longer than its mask";
}

TEST(IntraCodec, VideoBandsRoundTrip) {
    Screen screen(400, 300);
    Encoder encoder(Kind::h264);
    // A band of odd size whose tiles cover only its left part; a tile reaching outside the band is left out.
    IntraBand band{20, 30, 101, 51, {{20, 30, 64, 51}, {90, 30, 64, 10}}};
    IntraBand second{200, 100, 101, 51, {{200, 100, 101, 51}}};
    auto pictures = encoder.encodeBands(screen.bytes(), screen.stride(), {band, second});
    ASSERT_EQ(pictures.size(), 2u);
    ASSERT_TRUE(pictures[0] && pictures[1]);
    EXPECT_EQ(std::tuple(pictures[0]->w, pictures[0]->h), std::tuple(101, 51)) << "the band keeps its own size";
    EXPECT_EQ(encoder.sessionCount(), 1u) << "two bands of one size share a session";

    Decoder decoder;
    auto decoded = decoder.decode(view(*pictures[0]));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->stride, 102);
    EXPECT_EQ(decoded->pixels.size(), 102u * 52);
    int worst = 0;
    // The last row of an odd band shares its chroma with the grey row below it: left out here.
    for (int y = 0; y < 50; y += 5)
        for (int x = 0; x < 60; x += 5) worst = std::max(worst, channelDistance(decoded->pixels[std::size_t(y) * 102 + x], screen.at(20 + x, 30 + y)));
    EXPECT_LE(worst, 24) << "the tiles arrive within the coder's loss";
    EXPECT_LE(channelDistance(decoded->pixels[std::size_t(40) * 102 + 90], 0x808080), 6) << "mid grey outside the tiles";
    EXPECT_EQ(decoded->pixels[0] >> 24, 0xFFu);

    ASSERT_TRUE(decoder.decode(view(*pictures[1])));
    EXPECT_EQ(decoder.sessionCount(), 1u) << "one stream format, one session";
    auto changed = view(*pictures[1]);
    std::vector<std::uint8_t> otherSet(pictures[1]->sets[0]);
    otherSet.push_back(0);  // a trailing zero byte: the same set to the decoder, another format here
    changed.sets[0] = otherSet;
    EXPECT_TRUE(decoder.decode(changed));
    EXPECT_EQ(decoder.sessionCount(), 2u) << "parameter sets differing in one byte are another format";

    // Four sizes fill the encoder's pool; a fifth drops all four and makes one.
    for (int h : {20, 40, 60}) (void)encoder.encodeBands(screen.bytes(), screen.stride(), {IntraBand{0, 0, 64, h, {{0, 0, 64, h}}}});
    EXPECT_EQ(encoder.sessionCount(), 4u);
    auto fifth = encoder.encodeBands(screen.bytes(), screen.stride(), {IntraBand{0, 0, 64, 80, {{0, 0, 64, 80}}}});
    EXPECT_EQ(encoder.sessionCount(), 1u);
    EXPECT_TRUE(fifth[0]);
    EXPECT_EQ(encoder.warmUp(64, 600), 2) << "64 x 512 and 64 x 88";
    EXPECT_EQ(encoder.sessionCount(), 3u);

    // HEVC bands go the same way.
    auto hevc = Encoder(Kind::hevc).encodeBands(screen.bytes(), screen.stride(), {second});
    ASSERT_TRUE(hevc[0]);
    EXPECT_EQ(hevc[0]->kind, Kind::hevc);
    auto picture = decoder.decode(view(*hevc[0]));
    ASSERT_TRUE(picture);
    EXPECT_LE(channelDistance(picture->pixels[std::size_t(20) * 102 + 30], screen.at(230, 120)), 24);
}

TEST(IntraCodec, DecoderRefusesWhatItCannotRead) {
    Decoder decoder;
    std::vector<std::uint8_t> sample{0, 0, 0, 9, 1, 2};  // a unit of 9 bytes in a 6-byte sample
    IntraPicture bad{Kind::h264, 0, 0, 64, 64, 4, {}, sample};
    EXPECT_FALSE(decoder.decode(bad));
    IntraPicture huge{Kind::h264, 0, 0, 65535, 65535, 4, {}, sample};
    EXPECT_FALSE(decoder.decode(huge));
    IntraPicture hugeLzma{Kind::lzma, 0, 0, 65535, 65535, 0, {}, sample};
    EXPECT_FALSE(decoder.decode(hugeLzma));
}

}  // namespace
}  // namespace kn::IntraCodec
