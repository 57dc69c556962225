// The tile picture coders against outside oracles: the reference QOI implementation (qoi.h), and the
// command-line tools dwebp, cjpeg and djpeg; and tile contents as the records carry them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#define QOI_IMPLEMENTATION
#include <qoi.h>

#include "picture/codec/jpeg_coder.h"
#include "picture/codec/qoi_coder.h"
#include "picture/codec/tile_content.h"
#include "picture/codec/tile_kernels.h"
#include "picture/codec/webp_coder.h"

namespace kn {
namespace {

using Pixels = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;

const std::uint8_t* raw(const Pixels& p) { return reinterpret_cast<const std::uint8_t*>(p.data()); }

// Screen-like pictures: flat areas, text-like strokes, a gradient and noise, with alpha bytes that vary.
Pixels screenLike(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    Pixels p(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t c;
            if (y < h / 4) c = 0xFFF0F0F0u;
            else if (y < h / 2) c = ((x * 7 + y * 3) % 11 < 3) ? 0xFF202020u : 0xFFFFFFFFu;
            else if (y < 3 * h / 4) c = 0xFF000000u | std::uint32_t(x * 255 / w) << 16 | std::uint32_t(y * 4 % 256) << 8 | 0x40;
            else c = random();
            p[std::size_t(y) * w + x] = (c & 0x00FFFFFFu) | (random() % 2 ? 0xFF000000u : 0x12000000u);
        }
    return p;
}

Pixels opaque(Pixels p) {
    for (auto& v : p) v |= 0xFF000000u;
    return p;
}

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char name[] = "/tmp/kn_tile_coders_XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const char* name) const { return (path / name).string(); }
};

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void run(const std::string& command) { ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command; }

// Reads a binary PPM (P6) or PAM (P7) of 8-bit samples into opaque pixels (alpha of a PAM included).
Pixels readNetpbm(const Bytes& file, int& w, int& h) {
    std::string text(file.begin(), file.end());
    std::size_t at = 0;
    int channels = 3;
    w = h = 0;
    if (text.starts_with("P6")) {
        int maxval = 0, used = 0;
        std::sscanf(text.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &used);
        at = std::size_t(used) + 1;
    } else {
        const std::size_t end = text.find("ENDHDR\n");
        std::sscanf(text.c_str() + text.find("WIDTH"), "WIDTH %d", &w);
        std::sscanf(text.c_str() + text.find("HEIGHT"), "HEIGHT %d", &h);
        std::sscanf(text.c_str() + text.find("DEPTH"), "DEPTH %d", &channels);
        at = end + 7;
    }
    Pixels p(std::size_t(w) * h);
    for (auto& v : p) {
        v = std::uint32_t(file[at]) << 16 | std::uint32_t(file[at + 1]) << 8 | file[at + 2];
        v |= channels == 4 ? std::uint32_t(file[at + 3]) << 24 : 0xFF000000u;
        at += std::size_t(channels);
    }
    return p;
}

Bytes ppm(const Pixels& p, int w, int h) {
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes out(head.begin(), head.end());
    for (auto v : p) {
        out.push_back(std::uint8_t(v >> 16));
        out.push_back(std::uint8_t(v >> 8));
        out.push_back(std::uint8_t(v));
    }
    return out;
}

// --- QOI ---

// The reference file form of our code: its 14-byte header and 8-byte end marker around the chunks.
Bytes qoiFile(const Bytes& chunks, int w, int h) {
    Bytes file = {'q', 'o', 'i', 'f'};
    for (int v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) file.push_back(std::uint8_t(v >> shift));
    file.push_back(3);
    file.push_back(0);
    file.insert(file.end(), chunks.begin(), chunks.end());
    const Bytes end = {0, 0, 0, 0, 0, 0, 0, 1};
    file.insert(file.end(), end.begin(), end.end());
    return file;
}

TEST(TileCodersTest, QOIMatchesTheReferenceBothWays) {
    struct Size {
        int w, h;
    };
    for (auto [w, h] : {Size{64, 64}, Size{40, 60}, Size{1, 1}, Size{3, 200}, Size{64, 17}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        // A rectangle inside a wider picture: only its pixels are coded.
        const int stride = w + 5;
        const Pixels picture = screenLike(stride, h + 2, unsigned(w * h));
        Bytes ours;
        encodeQOI(raw(picture), std::size_t(stride) * 4, 3, 1, w, h, ours);

        Pixels rect(std::size_t(w) * h);
        Bytes rgb;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint32_t v = picture[std::size_t(y + 1) * stride + x + 3];
                rect[std::size_t(y) * w + x] = v | 0xFF000000u;
                rgb.push_back(std::uint8_t(v >> 16));
                rgb.push_back(std::uint8_t(v >> 8));
                rgb.push_back(std::uint8_t(v));
            }

        // The reference encoder, given the same colours, writes exactly our chunks.
        qoi_desc desc = {unsigned(w), unsigned(h), 3, QOI_SRGB};
        int length = 0;
        auto* encoded = static_cast<std::uint8_t*>(qoi_encode(rgb.data(), &desc, &length));
        ASSERT_TRUE(encoded);
        const Bytes reference(encoded, encoded + length);
        std::free(encoded);
        EXPECT_EQ(reference, qoiFile(ours, w, h));

        // The reference decoder reads our code back to the colours; ours reads the reference's chunks.
        const Bytes file = qoiFile(ours, w, h);
        qoi_desc read{};
        auto* decoded = static_cast<std::uint8_t*>(qoi_decode(file.data(), int(file.size()), &read, 4));
        ASSERT_TRUE(decoded);
        Pixels theirs(std::size_t(w) * h);
        for (std::size_t i = 0; i < theirs.size(); ++i)
            theirs[i] = std::uint32_t(decoded[4 * i + 3]) << 24 | std::uint32_t(decoded[4 * i]) << 16 |
                        std::uint32_t(decoded[4 * i + 1]) << 8 | decoded[4 * i + 2];
        std::free(decoded);
        EXPECT_EQ(theirs, rect);
        EXPECT_EQ(decodeQOI(Bytes(reference.begin() + 14, reference.end() - 8), w, h), rect);
    }
}

TEST(TileCodersTest, QOIChunksAndDamage) {
    // 62 equal pixels far from black: FE and the colour, then one run of 61 (FC).
    const Pixels far(62, 0x00804020u);
    Bytes code;
    encodeQOI(raw(far), 62 * 4, 0, 0, 62, 1, code);
    EXPECT_EQ(code, (Bytes{0xFE, 0x80, 0x40, 0x20, 0xFC}));
    // 63 black pixels: runs of 62 and 1, since the previous pixel starts as black.
    const Pixels black(63, 0xFF000000u);
    code.clear();
    encodeQOI(raw(black), 63 * 4, 0, 0, 63, 1, code);
    EXPECT_EQ(code, (Bytes{0xFD, 0xC0}));
    // The fourth byte does not matter.
    Bytes same;
    encodeQOI(raw(Pixels(62, 0xFF804020u)), 62 * 4, 0, 0, 62, 1, same);
    EXPECT_EQ(same, (Bytes{0xFE, 0x80, 0x40, 0x20, 0xFC}));

    // 2 x 2: colour, diff, luma, index. Cut before the last chunk: nothing; bytes after it: ignored.
    const Bytes four = {0xFE, 10, 20, 30, 0x40 | 3 << 4 | 2 << 2 | 1, 0x80 | 40, 0x88, 0x00 | 0};
    const auto decoded = decodeQOI(four, 2, 2);
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)[0], 0xFF0A141Eu);
    EXPECT_EQ((*decoded)[1], 0xFF0B141Du);  // +1, 0, -1
    EXPECT_EQ((*decoded)[2], 0xFF131C25u);  // green +8, red and blue with it
    EXPECT_EQ((*decoded)[3], 0xFF000000u);  // an empty table slot reads black
    EXPECT_FALSE(decodeQOI(Bytes(four.begin(), four.end() - 1), 2, 2));
    Bytes longer = four;
    longer.push_back(0xC5);
    EXPECT_EQ(decodeQOI(longer, 2, 2), decoded);
    // A run past the last pixel, a luma chunk cut in two, empty code for pixels, empty code for none.
    EXPECT_FALSE(decodeQOI(Bytes{0xC4}, 2, 2));
    EXPECT_FALSE(decodeQOI(Bytes{0xC2, 0x80}, 2, 2));
    EXPECT_FALSE(decodeQOI(Bytes{}, 1, 1));
    EXPECT_EQ(decodeQOI(Bytes{}, 0, 5), Pixels{});
}

// --- WebP ---

TEST(TileCodersTest, WebPAgainstDwebp) {
    TempDir dir;
    const int w = 64, h = 48;
    const Pixels picture = screenLike(w + 4, h, 3);
    for (bool lossless : {true, false}) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        const auto file = encodeWebP(raw(picture), std::size_t(w + 4) * 4, 2, 0, w, h, 45, lossless, 2);
        ASSERT_TRUE(file);
        writeFile(dir.file("tile.webp"), *file);
        run("dwebp -pam " + dir.file("tile.webp") + " -o " + dir.file("tile.pam"));
        int dw = 0, dh = 0;
        const Pixels theirs = readNetpbm(readFile(dir.file("tile.pam")), dw, dh);
        ASSERT_EQ(dw, w);
        ASSERT_EQ(dh, h);
        const auto ours = decodeWebP(*file, w, h);
        ASSERT_TRUE(ours);
        EXPECT_EQ(*ours, theirs);
        if (lossless) {
            Pixels rect;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) rect.push_back(picture[std::size_t(y) * (w + 4) + x + 2] | 0xFF000000u);
            EXPECT_EQ(*ours, rect);  // the fourth byte is ignored: every picture comes out opaque
        }
        // Another size than the block's, empty and cut files: nothing.
        EXPECT_FALSE(decodeWebP(*file, w, h + 1));
        EXPECT_FALSE(decodeWebP({}, w, h));
        EXPECT_FALSE(decodeWebP(Bytes(file->begin(), file->begin() + std::ptrdiff_t(file->size() / 2)), w, h));
    }
}

// --- JPEG ---

TEST(TileCodersTest, JPEGAgainstDjpeg) {
    TempDir dir;
    const int w = 48, h = 40;
    writeFile(dir.file("tile.ppm"), ppm(screenLike(w, h, 9), w, h));
    for (const char* options : {"-quality 90", "-quality 40 -sample 1x1", "-grayscale", "-progressive"}) {
        SCOPED_TRACE(options);
        run(std::string("cjpeg ") + options + " -outfile " + dir.file("tile.jpg") + " " + dir.file("tile.ppm"));
        run("djpeg -pnm -outfile " + dir.file("decoded.pnm") + " " + dir.file("tile.jpg"));
        const Bytes jpeg = readFile(dir.file("tile.jpg"));
        Bytes decodedFile = readFile(dir.file("decoded.pnm"));
        int dw = 0, dh = 0;
        Pixels theirs;
        if (decodedFile[1] == '5') {  // grey PGM: widen to P6
            int maxval = 0, used = 0;
            std::sscanf(reinterpret_cast<const char*>(decodedFile.data()), "P5 %d %d %d%n", &dw, &dh, &maxval, &used);
            for (std::size_t i = std::size_t(used) + 1; i < decodedFile.size(); ++i)
                theirs.push_back(0xFF000000u | std::uint32_t(decodedFile[i]) * 0x010101u);
        } else {
            theirs = readNetpbm(decodedFile, dw, dh);
        }
        ASSERT_EQ(dw, w);
        const auto ours = decodeJPEG(jpeg, w, h);
        ASSERT_TRUE(ours);
        EXPECT_EQ(*ours, theirs);
        // What used to become a black tile is refused: another size, empty, cut, or not a JPEG at all.
        EXPECT_FALSE(decodeJPEG(jpeg, w, h - 1));
        EXPECT_FALSE(decodeJPEG(jpeg, w + 16, h));
        EXPECT_FALSE(decodeJPEG({}, w, h));
        EXPECT_FALSE(decodeJPEG(Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() * 2 / 3)), w, h));
        Bytes junk = jpeg;
        for (std::size_t i = 2; i < junk.size(); ++i) junk[i] = std::uint8_t(i * 31);
        EXPECT_FALSE(decodeJPEG(junk, w, h));
    }
    // After all those failures on this thread, a good picture still decodes.
    EXPECT_TRUE(decodeJPEG(readFile(dir.file("tile.jpg")), w, h));
}

// --- Tile contents ---

ScreenCodec::Reader readerOf(const Bytes& bytes) { return ScreenCodec::Reader(bytes); }

Bytes withLength(const Bytes& data) {
    Bytes out;
    appendUInt32LE(std::uint32_t(data.size()), out);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

TEST(TileCodersTest, DecodesEveryContentCoding) {
    using namespace ScreenCodec;
    // Solid: B, G, R.
    EXPECT_EQ(decodeTileContent(Op::solid, readerOf({0x10, 0x20, 0x30}), 64, 64), Cached(SolidTile{0xFF302010u}));

    // A one-colour palette on a 64 x 64 tile: 8 bytes a row, 512 in all; an index of 1 reads black.
    Bytes palette = {0, 0x10, 0x20, 0x30, 1};
    palette.resize(palette.size() + 512, 0);
    auto tile = decodeTileContent(Op::palette, readerOf(palette), 64, 64);
    ASSERT_TRUE(tile);
    EXPECT_EQ(std::get<PixelTile>(*tile).pixels, Pixels(4096, 0xFF302010u));
    palette.back() = 0x80;
    tile = decodeTileContent(Op::palette, readerOf(palette), 64, 64);
    EXPECT_EQ(std::get<PixelTile>(*tile).pixels.back(), kOpaqueBlack);
    EXPECT_FALSE(decodeTileContent(Op::palette, readerOf(Bytes(palette.begin(), palette.end() - 1)), 64, 64));

    // A 3-pixel-wide patch with 2-bit indices: one byte a row, its lowest 6 bits.
    const Bytes narrow = {2, 1, 1, 1, 2, 2, 2, 3, 3, 3, 2, 0b11100100, 0b00011011};
    tile = decodeTileContent(Op::palette, readerOf(narrow), 3, 2);
    ASSERT_TRUE(tile);
    EXPECT_EQ(std::get<PixelTile>(*tile).pixels,
              (Pixels{0xFF010101u, 0xFF020202u, 0xFF030303u, kOpaqueBlack, 0xFF030303u, 0xFF020202u}));
    Bytes threeBits = narrow;
    threeBits[10] = 3;
    EXPECT_FALSE(decodeTileContent(Op::palette, readerOf(threeBits), 3, 2));

    // QOI, WebP and JPEG carry a length; a length past the bytes gives nothing.
    const Pixels picture = opaque(screenLike(64, 64, 5));
    Bytes qoi;
    encodeQOI(raw(picture), 64 * 4, 0, 0, 64, 64, qoi);
    tile = decodeTileContent(Op::qoi, readerOf(withLength(qoi)), 64, 64);
    ASSERT_TRUE(tile);
    EXPECT_EQ(std::get<PixelTile>(*tile).pixels, picture);
    Bytes cut = withLength(qoi);
    cut.pop_back();
    EXPECT_FALSE(decodeTileContent(Op::qoi, readerOf(cut), 64, 64));
    const auto webp = encodeWebP(raw(picture), 64 * 4, 0, 0, 64, 63, 0, true, 0);
    ASSERT_TRUE(webp);
    EXPECT_TRUE(decodeTileContent(Op::webp, readerOf(withLength(*webp)), 64, 63));
    EXPECT_FALSE(decodeTileContent(Op::webp, readerOf(withLength(*webp)), 64, 64));  // 64 x 63 for a full tile
    EXPECT_FALSE(decodeTileContent(Op::jpeg, readerOf(withLength({})), 64, 64));    // an empty JPEG

    // Ops that carry no picture: nothing.
    for (std::uint8_t op : {0, 4, 5, 9, 10, 11, 16, 17, 18, 63})
        EXPECT_FALSE(decodeTileContent(Op(op), readerOf({1, 2, 3, 4, 5, 6, 7, 8}), 64, 64)) << int(op);
}

TEST(TileCodersTest, HalfTilesCarryAPictureOfHalfTheSize) {
    using namespace ScreenCodec;
    struct Size {
        int w, h, hw, hh;
    };
    for (auto [w, h, hw, hh] : {Size{64, 64, 32, 32}, Size{63, 17, 32, 9}}) {
        SCOPED_TRACE(w);
        const Pixels half = screenLike(hw, hh, 11);
        const auto webp = encodeWebP(raw(half), std::size_t(hw) * 4, 0, 0, hw, hh, 70, false, 2);
        ASSERT_TRUE(webp);
        const auto tile = decodeTileContent(Op::half, readerOf(withLength(*webp)), w, h);
        ASSERT_TRUE(tile);
        const auto small = decodeWebP(*webp, hw, hh);
        EXPECT_EQ(std::get<PixelTile>(*tile).pixels, upscaleHalf(*small, hw, hh, w, h));
        EXPECT_FALSE(decodeTileContent(Op::half, readerOf(withLength(*webp)), w + 2, h));
    }
}

}  // namespace
}  // namespace kn
