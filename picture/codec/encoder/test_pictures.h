#pragma once
// Synthetic screen pictures for the encoder's tests: text-like strokes, photos, copies.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "picture/codec/encoder/screen_codec_encoder.h"

namespace kn {

inline std::shared_ptr<CapturedPicture> makePicture(int w, int h) {
    auto p = std::make_shared<CapturedPicture>();
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(w) * h, 0xFF202020u);
    p->image = capture::Image{w, h, w * 4, reinterpret_cast<const std::uint8_t*>(pixels->data()), pixels};
    p->profile = std::vector<std::uint8_t>{};  // sRGB
    return p;
}
inline std::uint32_t* pixelsOf(const std::shared_ptr<CapturedPicture>& p) {
    return const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(p->image.data));
}
inline std::shared_ptr<CapturedPicture> copyOf(const std::shared_ptr<CapturedPicture>& p) {
    auto q = makePicture(p->image.width, p->image.height);
    std::copy(pixelsOf(p), pixelsOf(p) + p->image.width * p->image.height, pixelsOf(q));
    return q;
}

// Text-like rows of glyph strokes in two colours, photos of smooth noise, and one repeated pattern.
inline void drawText(const std::shared_ptr<CapturedPicture>& p, ScreenCodec::Rect r, std::uint32_t seed) {
    std::mt19937 random(seed);
    for (std::int64_t y = r.y; y < r.y + r.h; ++y)
        for (std::int64_t x = r.x; x < r.x + r.w; ++x)
            pixelsOf(p)[y * p->image.width + x] = (random() % 5 == 0) ? 0xFF000000u : 0xFFFFFFFFu;
}
inline void drawPhoto(const std::shared_ptr<CapturedPicture>& p, ScreenCodec::Rect r, std::uint32_t seed) {
    std::mt19937 random(seed);
    for (std::int64_t y = r.y; y < r.y + r.h; ++y)
        for (std::int64_t x = r.x; x < r.x + r.w; ++x) {
            const auto v = static_cast<std::uint32_t>(128 + 60 * std::sin((x - r.x) * 0.1 + seed) + (random() % 40));
            pixelsOf(p)[y * p->image.width + x] = 0xFF000000u | (v << 16) | ((v / 2) << 8) | (255 - v);
        }
}

}  // namespace kn
