#include "picture/codec/palette_coding.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "picture/codec/palette_split.h"

namespace kn {

namespace {

constexpr std::uint32_t kGolden = 0x9E3779B1u;

inline std::uint32_t colorAt(const std::uint8_t* row, int x) {
    std::uint32_t v;
    std::memcpy(&v, row + static_cast<std::size_t>(x) * 4, 4);
    return v | 0xFF000000u;
}

inline const std::uint8_t* rowAt(const std::uint8_t* pixels, std::size_t stride, int x, int y, int r) {
    return pixels + static_cast<std::size_t>(y + r) * stride + static_cast<std::size_t>(x) * 4;
}

}  // namespace

int paletteIndices(const std::uint8_t* pixels, std::size_t stride, int x, int y, int width, int height,
                   PaletteTables& tables, std::span<std::uint8_t> indices) {
    if (width <= 0 || height <= 0) return 0;
    if (indices.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return 0;
    tables.colors.fill(0);
    int count = 0;
    std::uint32_t previous = 0;  // no colour is 0, so the first pixel always looks up
    std::uint8_t previousIndex = 0;
    std::uint8_t* out = indices.data();
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* row = rowAt(pixels, stride, x, y, r);
        for (int c = 0; c < width; ++c) {
            const std::uint32_t color = colorAt(row, c);
            if (color != previous) {
                std::uint32_t s = (color * kGolden) >> 22;
                while (tables.colors[s] != 0 && tables.colors[s] != color) s = (s + 1) & 1023;
                if (tables.colors[s] == color) {
                    previousIndex = tables.slots[s];
                } else {
                    if (count == 256) return 0;
                    tables.colors[s] = color;
                    previousIndex = static_cast<std::uint8_t>(count);
                    tables.slots[s] = previousIndex;
                    tables.palette[static_cast<std::size_t>(count)] = color;
                    ++count;
                }
                previous = color;
            }
            *out++ = previousIndex;
        }
    }
    return count;
}

std::optional<BuiltPalette> buildPalette(const std::uint8_t* pixels, std::size_t stride, int x, int y, int width,
                                         int height, int mostColors, int target) {
    if (width <= 0 || height <= 0 || mostColors <= 0) return std::nullopt;
    target = std::clamp(target, 1, 256);

    // 1. Distinct colours in order of first appearance, their pixel counts, and each pixel's colour.
    const std::size_t pixelCount = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // A rectangle cannot hold more colours than pixels; the bound only sizes the table.
    const unsigned most = static_cast<unsigned>(std::min<std::size_t>(static_cast<std::size_t>(mostColors), pixelCount));
    const int bits = (most - 1 < 512) ? 12 : std::bit_width(most - 1) + 2;
    const std::uint32_t slotCount = 1u << bits;
    std::vector<std::uint32_t> slotColor(slotCount, 0);
    std::vector<std::uint32_t> slotEntry(slotCount, 0);
    std::vector<std::uint32_t> colors;
    std::vector<double> counts;
    std::vector<std::uint32_t> pixelEntry(pixelCount);
    std::size_t p = 0;
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* row = rowAt(pixels, stride, x, y, r);
        for (int c = 0; c < width; ++c) {
            const std::uint32_t color = colorAt(row, c);
            std::uint32_t s = (color * kGolden) >> (32 - bits);
            while (slotColor[s] != 0 && slotColor[s] != color) s = (s + 1) & (slotCount - 1);
            if (slotColor[s] == 0) {
                if (colors.size() == most) return std::nullopt;
                slotColor[s] = color;
                slotEntry[s] = static_cast<std::uint32_t>(colors.size());
                colors.push_back(color);
                counts.push_back(0);
            }
            const std::uint32_t entry = slotEntry[s];
            counts[entry] += 1;
            pixelEntry[p++] = entry;
        }
    }
    const std::size_t n = colors.size();

    // 2. Median cut: boxes are runs of `order`.
    struct Box {
        std::size_t first, end;
        double total;
        BoxSplit split;
    };
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    auto makeBox = [&](std::size_t first, std::size_t end) {
        double total = 0;
        for (std::size_t i = first; i < end; ++i) total += counts[order[i]];
        return Box{first, end, total, boxSplitChannel(first, end, order, counts, colors)};
    };
    std::vector<Box> boxes{makeBox(0, n)};
    while (boxes.size() < static_cast<std::size_t>(target)) {
        std::size_t pick = boxes.size();
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            const Box& box = boxes[b];
            if (box.end - box.first < 2 || !(box.split.spread > 0)) continue;
            if (pick == boxes.size() || box.split.spread > boxes[pick].split.spread) pick = b;
        }
        if (pick == boxes.size()) break;
        const Box box = boxes[pick];
        const PaletteChannel channel = box.split.channel;
        std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(box.first),
                         order.begin() + static_cast<std::ptrdiff_t>(box.end),
                         [&](std::uint32_t a, std::uint32_t b) {
                             return channelByte(colors[a], channel) < channelByte(colors[b], channel);
                         });
        std::size_t split = box.end;
        double running = 0;
        for (std::size_t i = box.first; i < box.end; ++i) {
            running += counts[order[i]];
            if (2 * running >= box.total) {
                split = i + 1;
                break;
            }
        }
        split = std::clamp(split, box.first + 1, box.end - 1);
        boxes[pick] = makeBox(box.first, split);
        boxes.push_back(makeBox(split, box.end));
    }

    // 3. Centres: the count-weighted mean of each box.
    const std::size_t centreCount = boxes.size();
    std::vector<double> sums(centreCount * 4, 0);  // weight, red, green, blue
    auto addTo = [&](std::size_t centre, std::uint32_t entry) {
        const double w = counts[entry];
        const std::uint32_t c = colors[entry];
        sums[centre * 4] += w;
        sums[centre * 4 + 1] += w * ((c >> 16) & 0xFF);
        sums[centre * 4 + 2] += w * ((c >> 8) & 0xFF);
        sums[centre * 4 + 3] += w * (c & 0xFF);
    };
    PaletteLists centres(centreCount);
    auto setCentresFromSums = [&]() {
        for (std::size_t k = 0; k < centreCount; ++k) {
            const double w = sums[k * 4];
            if (w > 0) centres.set(k, sums[k * 4 + 1] / w, sums[k * 4 + 2] / w, sums[k * 4 + 3] / w);
        }
    };
    for (std::size_t k = 0; k < centreCount; ++k)
        for (std::size_t i = boxes[k].first; i < boxes[k].end; ++i) addTo(k, order[i]);
    setCentresFromSums();

    // 4. Two passes: every colour joins its nearest centre; centres that got colours move to their mean.
    std::vector<std::uint32_t> group(n, 0);
    for (int pass = 0; pass < 2; ++pass) {
        nearestPaletteEntries(centres, n, colors, group);
        std::fill(sums.begin(), sums.end(), 0);
        for (std::size_t i = 0; i < n; ++i) addTo(group[i], static_cast<std::uint32_t>(i));
        setCentresFromSums();
    }

    // 5. Palette entries for the centres that hold colours: the dominant colour when it covers a quarter
    // of the group, else the group's mean.
    std::vector<std::uint32_t> mostFrequent(centreCount, UINT32_MAX);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t& best = mostFrequent[group[i]];
        if (best == UINT32_MAX || counts[i] > counts[best]) best = static_cast<std::uint32_t>(i);
    }
    BuiltPalette result;
    std::vector<std::uint8_t> entryOf(centreCount, 0);
    for (std::size_t k = 0; k < centreCount; ++k) {
        const double total = sums[k * 4];
        if (!(total > 0)) continue;
        const std::uint32_t top = mostFrequent[k];
        std::uint32_t color;
        if (counts[top] * 4 >= total) {
            color = colors[top];
        } else {
            color = 0xFF000000u | (std::uint32_t(roundToByte(centres.red[k])) << 16) |
                    (std::uint32_t(roundToByte(centres.green[k])) << 8) | roundToByte(centres.blue[k]);
        }
        entryOf[k] = static_cast<std::uint8_t>(result.colors.size());
        result.colors.push_back(color);
    }

    // 6. One index per pixel.
    result.indices.resize(pixelCount);
    for (std::size_t i = 0; i < pixelCount; ++i) result.indices[i] = entryOf[group[pixelEntry[i]]];
    return result;
}

bool hasSharpEdges(const std::uint8_t* pixels, std::size_t stride, int x, int y, int width, int height,
                   int leastPairs, int threshold) {
    if (height <= 0) return false;
    auto sharp = [threshold](std::uint32_t a, std::uint32_t b) {
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
            if (d > threshold || -d > threshold) return true;
        }
        return false;
    };
    int count = 0;
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* row = rowAt(pixels, stride, x, y, r);
        const std::uint8_t* below = r + 1 < height ? rowAt(pixels, stride, x, y, r + 1) : nullptr;
        for (int c = 0; c < width; ++c) {
            const std::uint32_t here = colorAt(row, c);
            if (c + 1 < width && sharp(here, colorAt(row, c + 1))) ++count;
            if (below && sharp(here, colorAt(below, c))) ++count;
            if (count >= leastPairs) return true;
        }
    }
    return false;
}

int paletteIndexBits(std::size_t count) {
    if (count <= 2) return 1;
    if (count <= 4) return 2;
    if (count <= 16) return 4;
    return 8;
}

void writePalette(std::span<const std::uint32_t> colors, std::span<const std::uint8_t> indices, int width, int height,
                  std::vector<std::uint8_t>& output) {
    const int bits = paletteIndexBits(colors.size());
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * bits + 7) / 8;
    output.reserve(output.size() + 2 + colors.size() * 3 + rowBytes * static_cast<std::size_t>(height));
    output.push_back(static_cast<std::uint8_t>(colors.size() - 1));
    for (const std::uint32_t c : colors) {
        output.push_back(static_cast<std::uint8_t>(c));
        output.push_back(static_cast<std::uint8_t>(c >> 8));
        output.push_back(static_cast<std::uint8_t>(c >> 16));
    }
    output.push_back(static_cast<std::uint8_t>(bits));
    const std::uint8_t* in = indices.data();
    for (int r = 0; r < height; ++r) {
        unsigned acc = 0;
        int filled = 0;
        for (int c = 0; c < width; ++c) {
            acc |= unsigned(*in++) << filled;
            filled += bits;
            if (filled == 8) {
                output.push_back(static_cast<std::uint8_t>(acc));
                acc = 0;
                filled = 0;
            }
        }
        if (filled) output.push_back(static_cast<std::uint8_t>(acc));
    }
}

}  // namespace kn
