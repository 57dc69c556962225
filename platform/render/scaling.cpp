#include "platform/render/scaling.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace kn::render {

namespace {

constexpr double kPi = 3.14159265358979323846;

void forRows(int rows, int threads, const std::function<void(int, int)>& body) {
    int workers = threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    workers = std::clamp(workers, 1, std::max(rows, 1));
    if (workers == 1) {
        body(0, rows);
        return;
    }
    std::vector<std::jthread> pool;
    int per = (rows + workers - 1) / workers;
    for (int w = 1; w < workers; ++w) {
        int from = w * per, to = std::min(rows, from + per);
        if (from < to) pool.emplace_back([&body, from, to] { body(from, to); });
    }
    body(0, std::min(rows, per));
}

std::array<float, 3> channels(std::uint32_t p) {
    // A multiplication: a division per channel made sharpening cost more than the rest of its pass.
    constexpr float kUnit = 1.0f / 255.0f;
    return {static_cast<float>((p >> 16) & 0xff) * kUnit, static_cast<float>((p >> 8) & 0xff) * kUnit, static_cast<float>(p & 0xff) * kUnit};
}

std::uint32_t pack(const std::array<float, 3>& c) {
    auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return 0xff000000u | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
}

Image blank(int w, int h) { return Image{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(std::max(w, 0)) * std::max(h, 0), 0xff000000u)}; }

double cubic(double x) {  // Keys' cubic with a = -0.75, the base the network's detail was trained on
    constexpr double a = -0.75;
    x = std::fabs(x);
    if (x < 1) return (a + 2) * x * x * x - (a + 3) * x * x + 1;
    if (x < 2) return a * x * x * x - 5 * a * x * x + 8 * a * x - 4 * a;
    return 0;
}

double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-7) return 1;
    if (x >= 3) return 0;
    return 3 * std::sin(kPi * x) * std::sin(kPi * x / 3) / (kPi * kPi * x * x);
}

// A separable filter pass along one axis: for each output index the taps and weights (normalised).
struct Taps {
    std::vector<int> first;
    std::vector<std::vector<float>> weights;
};
Taps taps(int in, int out, double support, const std::function<double(double)>& kernel, double widen) {
    Taps t;
    double scale = static_cast<double>(in) / out;
    for (int o = 0; o < out; ++o) {
        double centre = (o + 0.5) * scale - 0.5;
        int lo = static_cast<int>(std::floor(centre - support * widen)) + 1, hi = static_cast<int>(std::floor(centre + support * widen));
        std::vector<float> w;
        double total = 0;
        for (int i = lo; i <= hi; ++i) {
            double v = kernel((i - centre) / widen);
            w.push_back(static_cast<float>(v));
            total += v;
        }
        for (auto& v : w) v = static_cast<float>(v / total);
        t.first.push_back(lo);
        t.weights.push_back(std::move(w));
    }
    return t;
}

// The pass writes the outputs inside `clip` (x0, y0, x1, y1) of `image` (dw × dh) and reads only the
// source rows those outputs need.
void separableInto(const Image& p, Image& image, const int clip[4], double support, const std::function<double(double)>& kernel,
                   bool widenOnShrink, int threads) {
    const int dw = image.width, dh = image.height;
    double wx = widenOnShrink ? std::max(1.0, static_cast<double>(p.width) / dw) : 1.0;
    double wy = widenOnShrink ? std::max(1.0, static_cast<double>(p.height) / dh) : 1.0;
    Taps tx = taps(p.width, dw, support, kernel, wx), ty = taps(p.height, dh, support, kernel, wy);
    const int cx0 = clip[0], cy0 = clip[1], cx1 = clip[2], cy1 = clip[3];
    // The source rows the clipped outputs read.
    int rowFrom = p.height, rowTo = 0;
    for (int y = cy0; y < cy1; ++y) {
        auto k = static_cast<std::size_t>(y);
        rowFrom = std::min(rowFrom, std::clamp(ty.first[k], 0, p.height - 1));
        rowTo = std::max(rowTo, std::clamp(ty.first[k] + static_cast<int>(ty.weights[k].size()) - 1, 0, p.height - 1) + 1);
    }
    if (rowFrom >= rowTo) return;
    // Horizontal pass into floats, then vertical into the image.
    std::vector<float> mid(static_cast<std::size_t>(dw) * p.height * 3);
    forRows(rowTo - rowFrom, threads, [&](int from, int to) {
        for (int y = rowFrom + from; y < rowFrom + to; ++y) {
            const std::uint32_t* row = p.pixels.data() + static_cast<std::size_t>(y) * p.width;
            float* out = mid.data() + static_cast<std::size_t>(y) * dw * 3;
            for (int x = cx0; x < cx1; ++x) {
                float r = 0, g = 0, b = 0;
                const auto& w = tx.weights[static_cast<std::size_t>(x)];
                for (std::size_t k = 0; k < w.size(); ++k) {
                    std::uint32_t px = row[std::clamp(tx.first[static_cast<std::size_t>(x)] + static_cast<int>(k), 0, p.width - 1)];
                    r += w[k] * static_cast<float>((px >> 16) & 0xff);
                    g += w[k] * static_cast<float>((px >> 8) & 0xff);
                    b += w[k] * static_cast<float>(px & 0xff);
                }
                out[3 * x] = r, out[3 * x + 1] = g, out[3 * x + 2] = b;
            }
        }
    });
    forRows(cy1 - cy0, threads, [&](int from, int to) {
        for (int y = cy0 + from; y < cy0 + to; ++y) {
            const auto& w = ty.weights[static_cast<std::size_t>(y)];
            std::uint32_t* out = image.pixels.data() + static_cast<std::size_t>(y) * dw;
            for (int x = cx0; x < cx1; ++x) {
                float c[3] = {0, 0, 0};
                for (std::size_t k = 0; k < w.size(); ++k) {
                    int sy = std::clamp(ty.first[static_cast<std::size_t>(y)] + static_cast<int>(k), 0, p.height - 1);
                    const float* m = mid.data() + (static_cast<std::size_t>(sy) * dw + x) * 3;
                    c[0] += w[k] * m[0], c[1] += w[k] * m[1], c[2] += w[k] * m[2];
                }
                auto byte = [](float v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
                out[x] = 0xff000000u | byte(c[0]) << 16 | byte(c[1]) << 8 | byte(c[2]);
            }
        }
    });
}

Image separable(const Image& p, int dw, int dh, double support, const std::function<double(double)>& kernel, bool widenOnShrink, int threads) {
    if (p.width < 1 || p.height < 1 || dw < 1 || dh < 1) return {};
    Image image = blank(dw, dh);
    const int clip[4] = {0, 0, dw, dh};
    separableInto(p, image, clip, support, kernel, widenOnShrink, threads);
    return image;
}

}  // namespace

double lanczos2(double x) {
    x = std::fabs(x);
    if (x < 0.0001) return 1;
    if (x >= 2) return 0;
    return 2 * std::sin(kPi * x) * std::sin(kPi * x / 2) / (kPi * kPi * x * x);
}

namespace {

// One axis of the Lanczos enlargement: for each output index its four source indices (clamped to the
// picture) and their kernel weights.
struct LanczosAxis {
    std::vector<std::array<int, 4>> at;
    std::vector<std::array<float, 4>> weight;
    std::vector<float> total;
};

LanczosAxis lanczosAxis(int in, int out) {
    LanczosAxis axis;
    axis.at.resize(static_cast<std::size_t>(out));
    axis.weight.resize(static_cast<std::size_t>(out));
    axis.total.resize(static_cast<std::size_t>(out));
    for (int o = 0; o < out; ++o) {
        double pos = (o + 0.5) / out * in - 0.5;
        double base = std::floor(pos), f = pos - base;
        float total = 0;
        for (int k = 0; k < 4; ++k) {
            auto i = static_cast<std::size_t>(o);
            axis.at[i][static_cast<std::size_t>(k)] = std::clamp(static_cast<int>(base) + k - 1, 0, in - 1);
            float w = static_cast<float>(lanczos2(k - 1 - f));
            axis.weight[i][static_cast<std::size_t>(k)] = w;
            total += w;
        }
        axis.total[static_cast<std::size_t>(o)] = total;
    }
    return axis;
}

}  // namespace

Image lanczosEnlarge(const Image& p, int dw, int dh, int threads) {
    if (p.width < 1 || p.height < 1 || dw < 1 || dh < 1) return {};
    Image image = blank(dw, dh);
    // The kernel is separable: rows first (each source row to dw columns), then columns, 8 taps a pixel
    // instead of 16. The weights depend only on the column and the row.
    const LanczosAxis ax = lanczosAxis(p.width, dw), ay = lanczosAxis(p.height, dh);
    std::vector<float> mid(static_cast<std::size_t>(dw) * p.height * 3);
    forRows(p.height, threads, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            const std::uint32_t* row = p.pixels.data() + static_cast<std::size_t>(y) * p.width;
            float* out = mid.data() + static_cast<std::size_t>(y) * dw * 3;
            for (int ox = 0; ox < dw; ++ox) {
                const auto& rx = ax.at[static_cast<std::size_t>(ox)];
                const auto& wx = ax.weight[static_cast<std::size_t>(ox)];
                float r = 0, g = 0, b = 0;
                for (std::size_t i = 0; i < 4; ++i) {
                    std::uint32_t px = row[rx[i]];
                    r += wx[i] * static_cast<float>((px >> 16) & 0xff);
                    g += wx[i] * static_cast<float>((px >> 8) & 0xff);
                    b += wx[i] * static_cast<float>(px & 0xff);
                }
                out[3 * ox] = r, out[3 * ox + 1] = g, out[3 * ox + 2] = b;
            }
        }
    });
    forRows(dh, threads, [&](int from, int to) {
        for (int oy = from; oy < to; ++oy) {
            const auto& ry = ay.at[static_cast<std::size_t>(oy)];
            const auto& wy = ay.weight[static_cast<std::size_t>(oy)];
            const float* mids[4];
            for (std::size_t j = 0; j < 4; ++j) mids[j] = mid.data() + static_cast<std::size_t>(ry[j]) * dw * 3;
            // The four nearest source pixels bound the result, so that ringing stays within them.
            const std::uint32_t* near0 = p.pixels.data() + static_cast<std::size_t>(ry[1]) * p.width;
            const std::uint32_t* near1 = p.pixels.data() + static_cast<std::size_t>(ry[2]) * p.width;
            std::uint32_t* out = image.pixels.data() + static_cast<std::size_t>(oy) * dw;
            for (int ox = 0; ox < dw; ++ox) {
                const auto& rx = ax.at[static_cast<std::size_t>(ox)];
                float total = ax.total[static_cast<std::size_t>(ox)] * ay.total[static_cast<std::size_t>(oy)];
                const std::uint32_t nearest[4] = {near0[rx[1]], near0[rx[2]], near1[rx[1]], near1[rx[2]]};
                std::uint32_t colour = 0xff000000u;
                for (int ch = 0; ch < 3; ++ch) {
                    float sum = 0;
                    for (std::size_t j = 0; j < 4; ++j) sum += wy[j] * mids[j][3 * ox + ch];
                    const int shift = 16 - 8 * ch;
                    int low = 255, high = 0;
                    for (std::uint32_t n : nearest) {
                        int c = static_cast<int>((n >> shift) & 0xff);
                        low = std::min(low, c), high = std::max(high, c);
                    }
                    float v = std::clamp(sum / total, static_cast<float>(low), static_cast<float>(high));
                    colour |= static_cast<std::uint32_t>(std::lround(v)) << shift;
                }
                out[ox] = colour;
            }
        }
    });
    return image;
}

Image sharpen(const Image& p, double amount, int threads) {
    if (p.width < 1 || p.height < 1) return {};
    Image image = blank(p.width, p.height);
    float divisor = static_cast<float>(8 - 4 * std::clamp(amount, 0.0, 1.0));
    forRows(p.height, threads, [&](int from, int to) {
        for (int y = from; y < to; ++y) {
            for (int x = 0; x < p.width; ++x) {
                auto c = channels(p.at(x, y));
                auto n = channels(p.at(x, std::max(y - 1, 0))), s = channels(p.at(x, std::min(y + 1, p.height - 1)));
                auto w = channels(p.at(std::max(x - 1, 0), y)), e = channels(p.at(std::min(x + 1, p.width - 1), y));
                std::array<float, 3> out;
                for (std::size_t ch = 0; ch < 3; ++ch) {
                    float lo = std::min({c[ch], n[ch], s[ch], w[ch], e[ch]}), hi = std::max({c[ch], n[ch], s[ch], w[ch], e[ch]});
                    float room = std::clamp(std::min(lo, 1 - hi) / std::max(hi, 0.0001f), 0.0f, 1.0f);
                    // At amounts above 0.75 the divisor falls below 5 and, with full room, 1 + 4 × weight
                    // reaches 0: a division by zero. The weight stops at -0.2 (as at a divisor of 5),
                    // which changes nothing at the amounts up to 0.75 the enlargement uses.
                    float weight = std::max(-std::sqrt(room) / divisor, -0.2f);
                    out[ch] = std::clamp((c[ch] + (n[ch] + s[ch] + w[ch] + e[ch]) * weight) / (1 + 4 * weight), 0.0f, 1.0f);
                }
                image.pixels[static_cast<std::size_t>(y) * p.width + x] = pack(out);
            }
        }
    });
    return image;
}

Image bicubic(const Image& p, int dw, int dh, int threads) { return separable(p, dw, dh, 2, cubic, false, threads); }

Image lanczosShrink(const Image& p, int dw, int dh, int threads) { return separable(p, dw, dh, 3, lanczos3, true, threads); }

void lanczosShrinkArea(const Image& p, Image& target, int x0, int y0, int x1, int y1, int threads) {
    if (p.width < 1 || p.height < 1 || target.width < 1 || target.height < 1) return;
    if (target.pixels.size() != static_cast<std::size_t>(target.width) * target.height) return;
    const int clip[4] = {std::clamp(x0, 0, target.width), std::clamp(y0, 0, target.height), std::clamp(x1, 0, target.width),
                         std::clamp(y1, 0, target.height)};
    if (clip[0] >= clip[2] || clip[1] >= clip[3]) return;
    separableInto(p, target, clip, 3, lanczos3, true, threads);
}

}  // namespace kn::render
