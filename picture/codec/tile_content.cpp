#include "picture/codec/tile_content.h"

#include "picture/codec/jpeg_coder.h"
#include "picture/codec/qoi_coder.h"
#include "picture/codec/tile_kernels.h"
#include "picture/codec/webp_coder.h"

namespace kn::ScreenCodec {

namespace {

std::optional<Cached> pixels(std::optional<std::vector<std::uint32_t>> decoded) {
    if (!decoded) return std::nullopt;
    return PixelTile{std::move(*decoded)};
}

std::optional<Cached> decodePalette(Reader& reader, int width, int height) {
    const auto last = reader.u8();
    if (!last) return std::nullopt;
    const int count = *last + 1;
    const auto colors = reader.slice(std::int64_t(count) * 3);
    const auto bits = reader.u8();
    if (!colors || !bits) return std::nullopt;
    const int b = *bits;
    if (b != 1 && b != 2 && b != 4 && b != 8) return std::nullopt;
    const int rowBytes = static_cast<int>((std::int64_t(width) * b + 7) / 8);
    const auto indices = reader.slice(std::int64_t(rowBytes) * height);
    if (!indices) return std::nullopt;
    // Indices past the palette's colours read opaque black, so no index needs a test.
    std::array<std::uint32_t, 256> table;
    table.fill(kOpaqueBlack);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* c = colors->data() + 3 * i;
        table[static_cast<std::size_t>(i)] = kOpaqueBlack | std::uint32_t(c[2]) << 16 | std::uint32_t(c[1]) << 8 | c[0];
    }
    return PixelTile{unpackPaletteIndices(table, height, *indices, rowBytes, width, 8 / b, (1u << b) - 1, b)};
}

}  // namespace

std::optional<Cached> decodeTileContent(Op op, Reader reader, int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    switch (op) {
        case Op::solid: {
            const auto bgr = reader.slice(3);
            if (!bgr) return std::nullopt;
            return SolidTile{kOpaqueBlack | std::uint32_t((*bgr)[2]) << 16 | std::uint32_t((*bgr)[1]) << 8 | (*bgr)[0]};
        }
        case Op::palette: return decodePalette(reader, width, height);
        case Op::jpeg:
        case Op::webp:
        case Op::qoi:
        case Op::half: break;
        default: return std::nullopt;
    }
    const auto length = reader.u32();
    if (!length) return std::nullopt;
    const auto bytes = reader.slice(*length);
    if (!bytes) return std::nullopt;
    switch (op) {
        case Op::jpeg: return pixels(decodeJPEG(*bytes, width, height));
        case Op::webp: return pixels(decodeWebP(*bytes, width, height));
        case Op::qoi: return pixels(decodeQOI(*bytes, width, height));
        default: break;
    }
    const int halfWidth = (width + 1) / 2, halfHeight = (height + 1) / 2;
    const auto half = decodeWebP(*bytes, halfWidth, halfHeight);
    if (!half) return std::nullopt;
    return PixelTile{upscaleHalf(*half, halfWidth, halfHeight, width, height)};
}

}  // namespace kn::ScreenCodec
