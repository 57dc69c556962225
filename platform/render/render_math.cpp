#include "platform/render/render_math.h"

#include <algorithm>
#include <cmath>

namespace kn::render {

std::shared_ptr<VideoPicture> VideoPicture::make(int width, int height, bool fullRange, int rowAlignment) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || rowAlignment <= 0 || rowAlignment > 4096) {
        return nullptr;
    }
    auto picture = std::make_shared<VideoPicture>();
    picture->width = width;
    picture->height = height;
    picture->fullRange = fullRange;
    auto align = [&](int bytes) { return (bytes + rowAlignment - 1) / rowAlignment * rowAlignment; };
    picture->lumaStride = align(width);
    picture->chromaStride = align(picture->chromaWidth() * 2);
    picture->luma.assign(static_cast<std::size_t>(picture->lumaStride) * height, fullRange ? 0 : 16);
    picture->chroma.assign(static_cast<std::size_t>(picture->chromaStride) * picture->chromaHeight(), 128);
    return picture;
}

bool isBT601(const VideoPicture& picture) { return picture.matrix && *picture.matrix == kMatrixBT601; }

ConversionRecord conversionFor(bool bt601, bool fullRange, int pictureWidth, int pictureHeight, double dw, double dh) {
    ConversionRecord record;
    float cb[3], cr[3];
    if (bt601) {
        float b[3] = {0, -0.344136f, 1.772f}, r[3] = {1.402f, -0.714136f, 0};
        std::copy_n(b, 3, cb);
        std::copy_n(r, 3, cr);
    } else {
        float b[3] = {0, -0.187324f, 1.8556f}, r[3] = {1.5748f, -0.468124f, 0};
        std::copy_n(b, 3, cb);
        std::copy_n(r, 3, cr);
    }
    float yScale = 1, cScale = 1;
    if (fullRange) {
        // Chroma is centred on 128 of 255 in either range; centring it on one half tints grey.
        record.offset[0] = 0;
        record.offset[1] = record.offset[2] = -128.0f / 255.0f;
    } else {
        yScale = 255.0f / 219.0f;
        cScale = 255.0f / 224.0f;
        record.offset[0] = -16.0f / 255.0f;
        record.offset[1] = record.offset[2] = -128.0f / 255.0f;
    }
    for (int row = 0; row < 3; ++row) {
        record.matrix[0][row] = yScale;
        record.matrix[1][row] = cb[row] * cScale;
        record.matrix[2][row] = cr[row] * cScale;
    }
    record.footprint[0] = static_cast<float>(1.0 / std::max(dw, 1.0));
    record.footprint[1] = static_cast<float>(1.0 / std::max(dh, 1.0));
    record.taps = (dw < 0.98 * pictureWidth || dh < 0.98 * pictureHeight) ? 3 : 1;
    return record;
}

ConversionRecord conversionFor(const VideoPicture& picture, double dw, double dh) {
    return conversionFor(isBT601(picture), picture.fullRange, picture.width, picture.height, dw, dh);
}

DrawnRect drawnRect(int drawableWidth, int drawableHeight, int pictureWidth, int pictureHeight, bool aspectFill) {
    DrawnRect rect;
    double W = drawableWidth, H = drawableHeight;
    if (aspectFill || pictureWidth <= 0 || pictureHeight <= 0) {
        rect.width = W;
        rect.height = H;
    } else {
        double s = std::min(W / pictureWidth, H / pictureHeight);
        rect.width = pictureWidth * s;
        rect.height = pictureHeight * s;
    }
    double x = W > 0 ? rect.width / W : 0, y = H > 0 ? rect.height / H : 0;
    rect.quad[0] = static_cast<float>(-x);
    rect.quad[1] = static_cast<float>(-y);
    rect.quad[2] = static_cast<float>(x);
    rect.quad[3] = static_cast<float>(y);
    return rect;
}

PixelSize drawableSize(double pointsWide, double pointsHigh, double scale) {
    return {static_cast<int>(std::round(pointsWide * scale)), static_cast<int>(std::round(pointsHigh * scale))};
}

std::uint32_t convertSample(const ConversionRecord& record, float y, float cb, float cr) {
    float v[3] = {y + record.offset[0], cb + record.offset[1], cr + record.offset[2]};
    std::uint32_t out = 0xff000000u;
    for (int row = 0; row < 3; ++row) {
        float c = record.matrix[0][row] * v[0] + record.matrix[1][row] * v[1] + record.matrix[2][row] * v[2];
        c = std::clamp(c, 0.0f, 1.0f);
        auto byte = static_cast<std::uint32_t>(std::lround(c * 255.0f));
        out |= byte << (16 - 8 * row);  // red, green, blue
    }
    return out;
}

namespace {

// A linear, clamped texture read of one channel of a plane, at normalised coordinates.
float sample(const std::uint8_t* plane, int stride, int width, int height, int step, int channel, float s, float t) {
    float u = s * static_cast<float>(width) - 0.5f, v = t * static_cast<float>(height) - 0.5f;
    float fu = std::floor(u), fv = std::floor(v);
    float a = u - fu, b = v - fv;
    auto clampTo = [](float value, int size) { return std::clamp(static_cast<int>(value), 0, size - 1); };
    int x0 = clampTo(fu, width), x1 = clampTo(fu + 1, width), y0 = clampTo(fv, height), y1 = clampTo(fv + 1, height);
    auto at = [&](int x, int y) {
        return static_cast<float>(plane[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * step + channel]) / 255.0f;
    };
    float top = at(x0, y0) * (1 - a) + at(x1, y0) * a;
    float bottom = at(x0, y1) * (1 - a) + at(x1, y1) * a;
    return top * (1 - b) + bottom * b;
}

bool drawable(const VideoPicture& picture) {
    return picture.planes == 2 && picture.width > 0 && picture.height > 0 &&
           picture.luma.size() >= static_cast<std::size_t>(picture.lumaStride) * picture.height &&
           picture.chroma.size() >= static_cast<std::size_t>(picture.chromaStride) * picture.chromaHeight() &&
           picture.lumaStride >= picture.width && picture.chromaStride >= picture.chromaWidth() * 2;
}

}  // namespace

Image drawPicture(const VideoPicture& picture, int W, int H, bool aspectFill) {
    Image image;
    if (!drawable(picture) || W < 1 || H < 1) {
        return image;
    }
    image.width = W;
    image.height = H;
    image.pixels.assign(static_cast<std::size_t>(W) * H, 0xff000000u);
    DrawnRect rect = drawnRect(W, H, picture.width, picture.height, aspectFill);
    ConversionRecord record = conversionFor(picture, rect.width, rect.height);
    double left = (W - rect.width) / 2, top = (H - rect.height) / 2;
    int n = record.taps;
    int cw = picture.chromaWidth(), ch = picture.chromaHeight();
    for (int py = 0; py < H; ++py) {
        double cy = py + 0.5;
        if (cy < top || cy >= top + rect.height) {
            continue;
        }
        float t = static_cast<float>((cy - top) / rect.height);
        for (int px = 0; px < W; ++px) {
            double cx = px + 0.5;
            if (cx < left || cx >= left + rect.width) {
                continue;
            }
            float s = static_cast<float>((cx - left) / rect.width);
            float y = 0, cb = 0, cr = 0;
            for (int j = 0; j < n; ++j) {
                for (int i = 0; i < n; ++i) {
                    float os = n == 1 ? 0 : static_cast<float>(i - 1) / 3.0f * record.footprint[0];
                    float ot = n == 1 ? 0 : static_cast<float>(j - 1) / 3.0f * record.footprint[1];
                    y += sample(picture.luma.data(), picture.lumaStride, picture.width, picture.height, 1, 0, s + os, t + ot);
                    cb += sample(picture.chroma.data(), picture.chromaStride, cw, ch, 2, 0, s + os, t + ot);
                    cr += sample(picture.chroma.data(), picture.chromaStride, cw, ch, 2, 1, s + os, t + ot);
                }
            }
            float count = static_cast<float>(n * n);
            image.pixels[static_cast<std::size_t>(py) * W + px] = convertSample(record, y / count, cb / count, cr / count);
        }
    }
    return image;
}

Image convertPicture(const VideoPicture& picture) {
    Image image;
    if (!drawable(picture)) {
        return image;
    }
    image.width = picture.width;
    image.height = picture.height;
    image.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
    ConversionRecord record = conversionFor(picture, picture.width, picture.height);
    // The record's arithmetic as tables in 16.16 fixed point: one entry per byte value for the luma
    // term and each chroma term, so that a pixel costs four additions and three clamps.
    int lumaTerm[256], crRed[256], cbGreen[256], crGreen[256], cbBlue[256];
    for (int v = 0; v < 256; ++v) {
        float f = static_cast<float>(v) / 255.0f;
        auto fixed = [](float x) { return static_cast<int>(std::lround(x * 255.0f * 65536.0f)); };
        lumaTerm[v] = fixed(record.matrix[0][0] * (f + record.offset[0])) + 32768;  // with the rounding half
        crRed[v] = fixed(record.matrix[2][0] * (f + record.offset[2]));
        cbGreen[v] = fixed(record.matrix[1][1] * (f + record.offset[1]));
        crGreen[v] = fixed(record.matrix[2][1] * (f + record.offset[2]));
        cbBlue[v] = fixed(record.matrix[1][2] * (f + record.offset[1]));
    }
    auto clamp8 = [](int v) { return static_cast<std::uint32_t>(std::clamp(v >> 16, 0, 255)); };
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* lumaRow = picture.luma.data() + static_cast<std::size_t>(y) * picture.lumaStride;
        const std::uint8_t* pairRow = picture.chroma.data() + static_cast<std::size_t>(y / 2) * picture.chromaStride;
        std::uint32_t* out = image.pixels.data() + static_cast<std::size_t>(y) * picture.width;
        // Two pixels share a chroma pair: its three terms are looked up once.
        for (int x = 0; x < picture.width; x += 2) {
            int cb = pairRow[x], cr = pairRow[x + 1];
            int red = crRed[cr], green = cbGreen[cb] + crGreen[cr], blue = cbBlue[cb];
            int l = lumaTerm[lumaRow[x]];
            out[x] = 0xff000000u | clamp8(l + red) << 16 | clamp8(l + green) << 8 | clamp8(l + blue);
            if (x + 1 < picture.width) {
                l = lumaTerm[lumaRow[x + 1]];
                out[x + 1] = 0xff000000u | clamp8(l + red) << 16 | clamp8(l + green) << 8 | clamp8(l + blue);
            }
        }
    }
    return image;
}

}  // namespace kn::render
