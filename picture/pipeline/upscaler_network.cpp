#include "picture/pipeline/upscaler_network.h"

#include <algorithm>
#include <cmath>

#include "platform/render/scaling.h"

namespace kn {

namespace UpscalerWeights {

bool Network::isZero() const {
    for (const auto& layer : layers) {
        if (std::any_of(layer.weights.begin(), layer.weights.end(), [](float v) { return v != 0; }) ||
            std::any_of(layer.bias.begin(), layer.bias.end(), [](float v) { return v != 0; })) {
            return false;
        }
    }
    return true;
}

const std::vector<Network>& networks() {
    // The trained values are not part of this program yet: each set has its shape with zeros.
    static const std::vector<Network> catalogue = [] {
        auto make = [](std::string name, int scale, bool photo, bool video, bool small) {
            int width = small ? 24 : 16, count = small ? 4 : 3;
            Network n{std::move(name), scale, photo, video, {}};
            for (int k = 0; k < count; ++k) {
                int in = k == 0 ? 1 : width, out = k == count - 1 ? scale * scale : width;
                n.layers.push_back({in, out, std::vector<float>(static_cast<std::size_t>(in * out * 9), 0.0f),
                                    std::vector<float>(static_cast<std::size_t>(out), 0.0f)});
            }
            return n;
        };
        return std::vector<Network>{
            make("small-x4-s2-long", 4, false, false, true),     make("tiny-x4-s2-long", 4, false, false, false),
            make("small-x2-s2-long", 2, false, false, true),     make("tiny-x2-s2-long", 2, false, false, false),
            make("tiny-x4-s2-photoonly", 4, true, false, false), make("tiny-x2-s2-photoonly", 2, true, false, false),
            make("small-x4-s2-call", 4, false, true, true),      make("tiny-x4-s2-call", 4, false, true, false),
            make("small-x2-s2-call", 2, false, true, true),      make("tiny-x2-s2-call", 2, false, true, false),
        };
    }();
    return catalogue;
}

}  // namespace UpscalerWeights

PixelArea networkArea(PixelArea change, int layers, int width, int height) {
    int x0 = std::max(change.x - layers, 0), y0 = std::max(change.y - layers, 0);
    int x1 = std::min(change.x + change.width + layers, width), y1 = std::min(change.y + change.height + layers, height);
    return {x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

void runNetwork(const render::Image& picture, const UpscalerWeights::Network& network, PixelArea area, std::vector<float>& detail, int tile) {
    const int w = picture.width, h = picture.height, s = network.scale, L = static_cast<int>(network.layers.size());
    if (w < 1 || h < 1 || L < 1 || s < 1 || tile < 1) return;
    detail.resize(static_cast<std::size_t>(w) * s * h * s, 0.0f);
    const int margin = L - 1;
    for (int ty = area.y; ty < area.y + area.height; ty += tile) {
        for (int tx = area.x; tx < area.x + area.width; tx += tile) {
            int tw = std::min(tile, area.x + area.width - tx), th = std::min(tile, area.y + area.height - ty);
            int cx = std::max(tx - margin, 0), cy = std::max(ty - margin, 0);
            int side = tile + 2 * margin;
            // Two feature planes of side × side per channel, the tile's corner at (0, 0).
            std::vector<float> input, output;
            int inChannels = 1;
            // Layer 0 reads brightness straight from the picture; its area is the largest.
            for (int k = 0; k < L; ++k) {
                const auto& layer = network.layers[static_cast<std::size_t>(k)];
                int e = L - 1 - k;
                int ax0 = std::max(tx - e, 0), ay0 = std::max(ty - e, 0), ax1 = std::min(tx + tw + e, w), ay1 = std::min(ty + th + e, h);
                output.assign(static_cast<std::size_t>(layer.outputs) * side * side, 0.0f);
                auto in = [&](int c, int px, int py) -> float {
                    if (px < 0 || py < 0 || px >= w || py >= h) return 0.0f;  // zero outside the picture
                    if (k == 0) {
                        std::uint32_t p = picture.at(px, py);
                        return (0.2126f * static_cast<float>((p >> 16) & 0xff) + 0.7152f * static_cast<float>((p >> 8) & 0xff) +
                                0.0722f * static_cast<float>(p & 0xff)) / 255.0f;
                    }
                    return input[(static_cast<std::size_t>(c) * side + static_cast<std::size_t>(py - cy)) * side + static_cast<std::size_t>(px - cx)];
                };
                for (int py = ay0; py < ay1; ++py) {
                    for (int px = ax0; px < ax1; ++px) {
                        for (int o = 0; o < layer.outputs; ++o) {
                            float sum = layer.bias[static_cast<std::size_t>(o)];
                            for (int i = 0; i < inChannels; ++i) {
                                const float* kernel = layer.weights.data() + static_cast<std::size_t>((o * layer.inputs + i) * 9);
                                for (int ky = 0; ky < 3; ++ky)
                                    for (int kx = 0; kx < 3; ++kx) sum += kernel[ky * 3 + kx] * in(i, px + kx - 1, py + ky - 1);
                            }
                            if (k < L - 1) sum = std::max(sum, 0.0f);
                            output[(static_cast<std::size_t>(o) * side + static_cast<std::size_t>(py - cy)) * side + static_cast<std::size_t>(px - cx)] = sum;
                        }
                    }
                }
                input.swap(output);
                inChannels = layer.outputs;
            }
            // The last layer's s² channels are the s × s pixels each picture pixel becomes.
            for (int py = ty; py < ty + th; ++py) {
                for (int px = tx; px < tx + tw; ++px) {
                    for (int c = 0; c < s * s; ++c) {
                        float v = input[(static_cast<std::size_t>(c) * side + static_cast<std::size_t>(py - cy)) * side + static_cast<std::size_t>(px - cx)];
                        detail[static_cast<std::size_t>(py * s + c / s) * static_cast<std::size_t>(w * s) + static_cast<std::size_t>(px * s + c % s)] = v;
                    }
                }
            }
        }
    }
}

render::Image enlargeWithNetwork(const render::Image& picture, const UpscalerWeights::Network& network, int threads) {
    const int s = network.scale;
    render::Image base = render::bicubic(picture, picture.width * s, picture.height * s, threads);
    // A set of zeros adds nothing: no convolution runs and the bicubic base is the picture.
    if (network.isZero() || base.pixels.empty()) return base;
    std::vector<float> detail;
    runNetwork(picture, network, {0, 0, picture.width, picture.height}, detail);
    for (std::size_t i = 0; i < base.pixels.size(); ++i) {
        std::uint32_t p = base.pixels[i];
        int add = static_cast<int>(std::lround(detail[i] * 255.0f));
        auto channel = [&](int shift) { return static_cast<std::uint32_t>(std::clamp(static_cast<int>((p >> shift) & 0xff) + add, 0, 255)) << shift; };
        base.pixels[i] = 0xff000000u | channel(16) | channel(8) | channel(0);
    }
    return base;
}

}  // namespace kn
