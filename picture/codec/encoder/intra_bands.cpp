#include "picture/codec/encoder/intra_bands.h"

#include <algorithm>
#include <map>

namespace kn {

using ScreenCodec::IntraKind;
using ScreenCodec::Rect;

void CodedIntraPicture::appendRecord(CodecBytes& body, std::int64_t tiles) const {
    ScreenCodec::IntraPicture view{kind, x, y, w, h, nalLength, {}, CodecView(sample)};
    for (const auto& set : sets) view.sets.emplace_back(set);
    ScreenCodec::appendIntraImage(body, view, static_cast<std::uint16_t>(std::clamp<std::int64_t>(tiles, 0, 65'535)));
}

std::int64_t intraPictureWidth(std::int64_t width, IntraKind kind) {
    const std::int64_t most = kind == IntraKind::hevc ? 8'192 : 4'096;
    const std::int64_t n = std::max<std::int64_t>(1, (width + most - 1) / most);
    const std::int64_t w = (width + n - 1) / n;
    return (w + 63) / 64 * 64;
}

namespace {

Rect tileRect(std::int64_t tile, std::int64_t cols, std::int64_t width, std::int64_t height) {
    const std::int64_t x = (tile % cols) * 64, y = (tile / cols) * 64;
    return {x, y, std::min<std::int64_t>(64, width - x), std::min<std::int64_t>(64, height - y)};
}

BandPlan plan(std::span<const std::int64_t> tiles, std::int64_t cols, std::int64_t width, std::int64_t height,
              std::int64_t pictureWidth) {
    BandPlan out;
    if (cols < 1 || pictureWidth < 64) {
        out.fallback.assign(tiles.begin(), tiles.end());
        return out;
    }
    std::map<std::int64_t, std::vector<std::int64_t>> groups;
    for (std::int64_t t : tiles) groups[(t / cols / 8) * 64 + ((t % cols) * 64) / pictureWidth].push_back(t);
    for (auto& [key, members] : groups) {
        std::int64_t raw = 0;
        for (std::int64_t t : members) {
            const Rect r = tileRect(t, cols, width, height);
            raw += r.w * r.h * 3;
        }
        out.rawSizes.push_back(raw);
        if (members.size() < 8) {
            out.fallback.insert(out.fallback.end(), members.begin(), members.end());
            continue;
        }
        IntraBand band;
        band.x = (key % 64) * pictureWidth;
        band.y = (key / 64) * 512;
        band.w = std::min(pictureWidth, width - band.x);
        band.h = std::min<std::int64_t>(512, height - band.y);
        for (std::int64_t t : members) band.tiles.push_back(tileRect(t, cols, width, height));
        out.bands.push_back(std::move(band));
        out.bandTiles.push_back(std::move(members));
    }
    return out;
}

}  // namespace

BandPlan planHardwareBands(std::span<const std::int64_t> tiles, std::int64_t cols, std::int64_t width,
                           std::int64_t height, IntraKind kind) {
    return plan(tiles, cols, width, height, intraPictureWidth(width, kind));
}

BandPlan planExactBands(std::span<const std::int64_t> tiles, std::int64_t cols, std::int64_t width, std::int64_t height) {
    // One column as wide as the picture: the key is the band alone.
    return plan(tiles, cols, width, height, std::max<std::int64_t>(64, (width + 63) / 64 * 64));
}

ExactBandsCost exactBandsCost(std::span<const std::int64_t> rawSizes, int processors, double lzmaSpeed, double lzmaRatio,
                              double linkRate) {
    ExactBandsCost cost;
    if (rawSizes.empty()) return cost;
    double total = 0, largest = 0;
    for (std::int64_t r : rawSizes) {
        total += static_cast<double>(r);
        largest = std::max(largest, static_cast<double>(r));
    }
    const int threads = std::max(1, std::min(static_cast<int>(rawSizes.size()), processors / 2));
    const double critical = std::max(largest, total / threads);
    cost.packSeconds = critical / std::max(1.0, lzmaSpeed);
    cost.sendSeconds = (total / std::max(1.0, lzmaRatio)) / std::max(1.0, linkRate);
    return cost;
}

}  // namespace kn
