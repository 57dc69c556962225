#include "picture/codec/palette_split.h"

#include <cmath>

namespace kn {

namespace {
constexpr double kFarAway = 1e30;
}

std::uint8_t channelByte(std::uint32_t color, PaletteChannel channel) {
    switch (channel) {
        case PaletteChannel::red: return static_cast<std::uint8_t>(color >> 16);
        case PaletteChannel::green: return static_cast<std::uint8_t>(color >> 8);
        case PaletteChannel::blue: break;
    }
    return static_cast<std::uint8_t>(color);
}

BoxSplit boxSplitChannel(std::size_t first, std::size_t end, std::span<const std::uint32_t> order,
                         std::span<const double> weights, std::span<const std::uint32_t> colors) {
    double total = 0, sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    for (std::size_t p = first; p < end; ++p) {
        const std::uint32_t entry = order[p];
        const double w = weights[entry];
        const std::uint32_t c = colors[entry];
        const double v[3] = {double((c >> 16) & 0xFF), double((c >> 8) & 0xFF), double(c & 0xFF)};
        total += w;
        for (int k = 0; k < 3; ++k) {
            sum[k] += w * v[k];
            squares[k] += w * v[k] * v[k];
        }
    }
    if (total < 1) total = 1;
    BoxSplit best;
    for (int k = 0; k < 3; ++k) {
        const double spread = squares[k] - sum[k] * sum[k] / total;
        if (spread > best.spread) best = {static_cast<PaletteChannel>(k), spread};
    }
    return best;
}

PaletteLists::PaletteLists(std::size_t count) {
    const std::size_t padded = (count + 3) / 4 * 4;
    red.assign(padded, kFarAway);
    green.assign(padded, kFarAway);
    blue.assign(padded, kFarAway);
}

void PaletteLists::set(std::size_t k, double r, double g, double b) {
    red[k] = r;
    green[k] = g;
    blue[k] = b;
}

void nearestPaletteEntries(const PaletteLists& palette, std::size_t count, std::span<const std::uint32_t> colors,
                           std::span<std::uint32_t> assignments) {
    const std::size_t length = palette.length();
    if (length == 0) return;
    const double* R = palette.red.data();
    const double* G = palette.green.data();
    const double* B = palette.blue.data();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t c = colors[i];
        const double r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        double best = INFINITY;
        std::uint32_t bestK = 0;
        // Four entries a step: the padding keeps every step whole.
        for (std::size_t k = 0; k < length; k += 4) {
            double d[4];
            for (int l = 0; l < 4; ++l) {
                const double dr = r - R[k + l], dg = g - G[k + l], db = b - B[k + l];
                d[l] = dr * dr + dg * dg + db * db;
            }
            for (int l = 0; l < 4; ++l) {
                if (d[l] < best) {
                    best = d[l];
                    bestK = static_cast<std::uint32_t>(k + l);
                }
            }
        }
        assignments[i] = bestK;
    }
}

std::uint8_t roundToByte(double value) {
    const double r = std::round(value);  // halves away from zero
    if (!(r > 0)) return 0;
    if (r >= 255) return 255;
    return static_cast<std::uint8_t>(r);
}

}  // namespace kn
