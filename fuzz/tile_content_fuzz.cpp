// Tile contents arrive in codec records from the host. The first byte chooses the coding (solid,
// palette, jpeg, webp, qoi, half, or an op that carries no picture), the next two the block's size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <variant>

#include "picture/codec/tile_content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    using kn::ScreenCodec::Op;
    static constexpr Op kOps[] = {Op::solid, Op::palette, Op::jpeg, Op::webp, Op::qoi, Op::half, Op::cached, Op::patch};
    const Op op = kOps[data[0] % std::size(kOps)];
    // Tiles are at most 64 x 64; patches up to 256 x 256.
    const int width = 1 + data[1];
    const int height = 1 + data[2];
    const kn::CodecView content(data + 3, size - 3);
    const auto tile = kn::ScreenCodec::decodeTileContent(op, kn::ScreenCodec::Reader(content), width, height);
    if (tile) {
        if (const auto* pixels = std::get_if<kn::ScreenCodec::PixelTile>(&*tile)) {
            if (pixels->pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) std::abort();
        }
    }
    return 0;
}
