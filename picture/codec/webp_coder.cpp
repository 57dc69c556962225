#include "picture/codec/webp_coder.h"

#include <webp/decode.h>
#include <webp/encode.h>

namespace kn {

std::optional<std::vector<std::uint8_t>> encodeWebP(const std::uint8_t* pixels, std::size_t stride, int x, int y,
                                                     int width, int height, float quality, bool lossless,
                                                     int method) {
    if (width <= 0 || height <= 0 || stride > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    WebPConfig config;
    // The inline initialisers pass this header's own ABI version, so the library checks what we built with.
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75)) return std::nullopt;
    if (lossless) {
        if (!WebPConfigLosslessPreset(&config, 1)) return std::nullopt;
    } else {
        config.quality = quality;
        config.method = method;
    }
    config.thread_level = 0;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return std::nullopt;
    picture.use_argb = lossless ? 1 : 0;
    picture.width = width;
    picture.height = height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    std::optional<std::vector<std::uint8_t>> result;
    const std::uint8_t* origin = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
    if (WebPPictureImportBGRX(&picture, origin, static_cast<int>(stride))) {
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        if (WebPEncode(&config, &picture) && writer.mem && writer.size > 0)
            result.emplace(writer.mem, writer.mem + writer.size);
    }
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return result;
}

std::optional<std::vector<std::uint32_t>> decodeWebP(std::span<const std::uint8_t> bytes, int width, int height) {
    if (bytes.empty() || width <= 0 || height <= 0) return std::nullopt;
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h) || w != width || h != height) return std::nullopt;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0xFF000000u);
    const std::size_t size = pixels.size() * 4;
    if (!WebPDecodeBGRAInto(bytes.data(), bytes.size(), reinterpret_cast<std::uint8_t*>(pixels.data()), size,
                            width * 4))
        return std::nullopt;
    return pixels;
}

}  // namespace kn
