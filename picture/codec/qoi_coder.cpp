#include "picture/codec/qoi_coder.h"

#include <algorithm>
#include <cstring>

namespace kn {

namespace {

constexpr std::uint8_t kOpIndex = 0x00, kOpDiff = 0x40, kOpLuma = 0x80, kOpRun = 0xC0, kOpRGB = 0xFE,
                       kOpRGBA = 0xFF;

// The published hash with alpha 255 (255 x 11 mod 64 = 53).
inline unsigned slotOf(std::uint32_t c) {
    return (((c >> 16) & 0xFF) * 3 + ((c >> 8) & 0xFF) * 5 + (c & 0xFF) * 7 + 53) & 63;
}

}  // namespace

void encodeQOI(const std::uint8_t* pixels, std::size_t stride, int x, int y, int width, int height,
               std::vector<std::uint8_t>& output) {
    if (width <= 0 || height <= 0) return;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::size_t start = output.size();
    output.resize(start + 5 * count + 8);  // no pixel takes more than a colour chunk and a run byte
    std::uint8_t* out = output.data() + start;
    std::uint32_t table[64] = {};
    std::uint32_t previous = 0xFF000000u;
    unsigned run = 0;
    std::size_t seen = 0;
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* row = pixels + static_cast<std::size_t>(y + r) * stride + static_cast<std::size_t>(x) * 4;
        for (int c = 0; c < width; ++c) {
            std::uint32_t px;
            std::memcpy(&px, row + static_cast<std::size_t>(c) * 4, 4);
            px |= 0xFF000000u;
            ++seen;
            if (px == previous) {
                ++run;
                if (run == 62 || seen == count) {
                    *out++ = static_cast<std::uint8_t>(kOpRun | (run - 1));
                    run = 0;
                }
                continue;
            }
            if (run > 0) {
                *out++ = static_cast<std::uint8_t>(kOpRun | (run - 1));
                run = 0;
            }
            const unsigned slot = slotOf(px);
            if (table[slot] == px) {
                *out++ = static_cast<std::uint8_t>(kOpIndex | slot);
            } else {
                table[slot] = px;
                const auto dr = static_cast<std::int8_t>(((px >> 16) & 0xFF) - ((previous >> 16) & 0xFF));
                const auto dg = static_cast<std::int8_t>(((px >> 8) & 0xFF) - ((previous >> 8) & 0xFF));
                const auto db = static_cast<std::int8_t>((px & 0xFF) - (previous & 0xFF));
                const int drg = dr - dg, dbg = db - dg;
                if (dr >= -2 && dr <= 1 && dg >= -2 && dg <= 1 && db >= -2 && db <= 1) {
                    *out++ = static_cast<std::uint8_t>(kOpDiff | (dr + 2) << 4 | (dg + 2) << 2 | (db + 2));
                } else if (dg >= -32 && dg <= 31 && drg >= -8 && drg <= 7 && dbg >= -8 && dbg <= 7) {
                    *out++ = static_cast<std::uint8_t>(kOpLuma | (dg + 32));
                    *out++ = static_cast<std::uint8_t>((drg + 8) << 4 | (dbg + 8));
                } else {
                    *out++ = kOpRGB;
                    *out++ = static_cast<std::uint8_t>(px >> 16);
                    *out++ = static_cast<std::uint8_t>(px >> 8);
                    *out++ = static_cast<std::uint8_t>(px);
                }
            }
            previous = px;
        }
    }
    output.resize(static_cast<std::size_t>(out - output.data()));
}

std::optional<std::vector<std::uint32_t>> decodeQOI(std::span<const std::uint8_t> code, int width, int height) {
    if (width < 0 || height < 0) return std::nullopt;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Every chunk gives at least one pixel and a run at most 62, so short code fails before allocating.
    if (count > code.size() * 62) return std::nullopt;
    std::vector<std::uint32_t> pixels(count, 0xFF000000u);
    std::uint32_t table[64] = {};
    std::uint32_t px = 0xFF000000u;
    const std::uint8_t* in = code.data();
    const std::size_t size = code.size();
    std::size_t at = 0, filled = 0;
    while (filled < count) {
        if (at >= size) return std::nullopt;
        const std::uint8_t b = in[at++];
        if (b == kOpRGB || b == kOpRGBA) {
            const std::size_t need = b == kOpRGB ? 3 : 4;  // our encoder never writes RGBA; its alpha is dropped
            if (size - at < need) return std::nullopt;
            px = 0xFF000000u | std::uint32_t(in[at]) << 16 | std::uint32_t(in[at + 1]) << 8 | in[at + 2];
            at += need;
        } else if ((b & 0xC0) == kOpIndex) {
            px = table[b] | 0xFF000000u;
        } else if ((b & 0xC0) == kOpDiff) {
            const std::uint32_t r = ((px >> 16) + ((b >> 4) & 3) - 2) & 0xFF;
            const std::uint32_t g = ((px >> 8) + ((b >> 2) & 3) - 2) & 0xFF;
            const std::uint32_t bl = (px + (b & 3) - 2) & 0xFF;
            px = 0xFF000000u | r << 16 | g << 8 | bl;
        } else if ((b & 0xC0) == kOpLuma) {
            if (at >= size) return std::nullopt;
            const std::uint8_t b2 = in[at++];
            const int dg = (b & 0x3F) - 32;
            const std::uint32_t r = ((px >> 16) + dg + ((b2 >> 4) & 0xF) - 8) & 0xFF;
            const std::uint32_t g = ((px >> 8) + dg) & 0xFF;
            const std::uint32_t bl = (px + dg + (b2 & 0xF) - 8) & 0xFF;
            px = 0xFF000000u | r << 16 | g << 8 | bl;
        } else {
            const std::size_t run = (b & 0x3F) + 1u;
            if (run > count - filled) return std::nullopt;
            std::fill_n(pixels.data() + filled, run, px);
            filled += run;
            continue;  // the run's colour is already in the table
        }
        table[slotOf(px)] = px;
        pixels[filled++] = px;
    }
    return pixels;
}

}  // namespace kn
