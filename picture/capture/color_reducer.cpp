#include "picture/capture/color_reducer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

constexpr std::size_t kEntries = 262144;

double mediaNow() {
    return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
}

inline int cellOf(int c) { return std::min(31, (c + 4) / 8); }

struct Point {
    double v[3];  // Y, Cb, Cr
    double count;
    double split;
};

struct Box {
    std::vector<int> points;
    double score = 0;
    int axis = 0;
};

void scoreBox(Box& box, const std::vector<Point>& points) {
    double spread[3];
    for (int a = 0; a < 3; ++a) {
        double w = 0, wx = 0, wxx = 0;
        for (int i : box.points) {
            const Point& p = points[i];
            w += p.split;
            wx += p.split * p.v[a];
            wxx += p.split * p.v[a] * p.v[a];
        }
        spread[a] = wxx - wx * wx / std::max(w, 1e-9);
    }
    box.score = std::max({spread[0], spread[1], spread[2]});
    if (spread[2] > spread[0] && spread[2] > spread[1]) box.axis = 2;
    else if (spread[1] > spread[0]) box.axis = 1;
    else box.axis = 0;
}

dispatch::Queue& colorsQueue() {
    static std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("kestrelon.colors");
    return *queue;
}

}  // namespace

std::optional<int> ColorReduction::Mode::number() const {
    std::string_view s = text;
    bool plus = !s.empty() && s.front() == '+';
    if (plus) s.remove_prefix(1);
    if (s.empty() || s.front() == '+' || (plus && s.front() == '-')) return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (s.front() == '-' && s.size() == 1) return std::nullopt;
    return value;
}

ColorReducer::PalettePtr ColorReducer::palette() const {
    std::lock_guard guard(lock_);
    return palette_;
}

bool ColorReducer::choosing() const {
    std::lock_guard guard(lock_);
    return choosing_;
}

std::vector<std::uint8_t> ColorReducer::sample(const PixelBuffer& buffer, int width, int height) {
    std::vector<std::uint8_t> records;
    if (height < 2) return records;
    long across = width / 2, down = height / 2;
    long step = std::max(1L, long(std::ceil(std::sqrt(double(across) * double(down) / 120000.0))));
    int cw = buffer.chromaWidth();
    long k = 0;
    for (long row = 0; row < down; row += step, ++k) {
        for (long col = step * (k % 2) / 2; col < across; col += step) {
            const std::uint8_t* top = buffer.luma.data() + std::size_t(2 * row) * buffer.width + 2 * col;
            const std::uint8_t* bottom = top + buffer.width;
            const std::uint8_t* c = buffer.chroma.data() + (std::size_t(row) * cw + col) * 2;
            records.insert(records.end(), {top[0], top[1], bottom[0], bottom[1], c[0], c[1]});
        }
    }
    return records;
}

ColorReducer::PalettePtr ColorReducer::choosePalette(const std::vector<std::uint8_t>& sample, int colours,
                                                     const std::string& mode) {
    // 1. Histogram over (Y, Cb, Cr) cells of 8 steps.
    struct Cell {
        double count = 0, y = 0, cb = 0, cr = 0;
    };
    std::vector<Cell> cells(32768);
    for (std::size_t at = 0; at + 6 <= sample.size(); at += 6) {
        int cb = sample[at + 4], cr = sample[at + 5];
        for (int i = 0; i < 4; ++i) {
            int y = sample[at + i];
            Cell& cell = cells[(y / 8) * 1024 + (cb / 8) * 32 + (cr / 8)];
            cell.count += 1;
            cell.y += y;
            cell.cb += cb;
            cell.cr += cr;
        }
    }
    // 2. Points at the cells' means.
    std::vector<Point> points;
    for (const Cell& cell : cells)
        if (cell.count > 0)
            points.push_back(Point{{cell.y / cell.count, cell.cb / cell.count, cell.cr / cell.count}, cell.count,
                                   std::sqrt(cell.count)});
    // 3. Median cut.
    std::vector<Box> boxes;
    if (!points.empty()) {
        Box all;
        for (int i = 0; i < int(points.size()); ++i) all.points.push_back(i);
        scoreBox(all, points);
        boxes.push_back(std::move(all));
    }
    while (colours >= 2 && int(boxes.size()) < colours) {
        int best = -1;
        for (int b = 0; b < int(boxes.size()); ++b)
            if (boxes[b].points.size() > 1 && boxes[b].score > 0 && (best < 0 || boxes[b].score > boxes[best].score))
                best = b;
        if (best < 0) break;
        Box& box = boxes[best];
        int axis = box.axis;
        std::stable_sort(box.points.begin(), box.points.end(),
                         [&](int a, int b) { return points[a].v[axis] < points[b].v[axis]; });
        double total = 0;
        for (int i : box.points) total += points[i].split;
        double running = 0;
        std::size_t last = 0;
        for (; last < box.points.size(); ++last) {
            running += points[box.points[last]].split;
            if (2 * running >= total) break;
        }
        last = std::min(last, box.points.size() - 2);
        Box second;
        second.points.assign(box.points.begin() + long(last) + 1, box.points.end());
        box.points.resize(last + 1);
        scoreBox(box, points);
        scoreBox(second, points);
        boxes.push_back(std::move(second));
    }
    // 4. Centres: count-weighted means.
    std::vector<std::array<double, 3>> centres;
    for (const Box& box : boxes) {
        double w = 0, s[3] = {0, 0, 0};
        for (int i : box.points) {
            w += points[i].count;
            for (int a = 0; a < 3; ++a) s[a] += points[i].count * points[i].v[a];
        }
        if (w > 0) centres.push_back({s[0] / w, s[1] / w, s[2] / w});
    }
    // 5. K-means, one or two rounds.
    int rounds = double(centres.size()) * double(points.size()) <= 4'000'000 ? 2 : 1;
    for (int round = 0; round < rounds && !centres.empty(); ++round) {
        std::vector<std::array<double, 4>> sums(centres.size(), {0, 0, 0, 0});
        for (const Point& p : points) {
            std::size_t nearest = 0;
            double best = 0;
            for (std::size_t c = 0; c < centres.size(); ++c) {
                double d = 0;
                for (int a = 0; a < 3; ++a) d += (p.v[a] - centres[c][a]) * (p.v[a] - centres[c][a]);
                if (c == 0 || d < best) {
                    best = d;
                    nearest = c;
                }
            }
            for (int a = 0; a < 3; ++a) sums[nearest][a] += p.count * p.v[a];
            sums[nearest][3] += p.count;
        }
        std::vector<std::array<double, 3>> next;
        for (auto& s : sums)
            if (s[3] > 0) next.push_back({s[0] / s[3], s[1] / s[3], s[2] / s[3]});
        centres = std::move(next);
    }
    // 6. Colours: rounded, near-neutral made grey, without repeats, ordered by Y.
    std::vector<std::array<int, 3>> colors;
    for (auto& c : centres) {
        std::array<int, 3> v;
        for (int a = 0; a < 3; ++a) v[a] = std::clamp(int(std::round(c[a])), 0, 255);
        if (std::abs(v[1] - 128) <= 2 && std::abs(v[2] - 128) <= 2) v[1] = v[2] = 128;
        if (std::find(colors.begin(), colors.end(), v) == colors.end()) colors.push_back(v);
    }
    if (colors.empty()) colors.push_back({128, 128, 128});
    std::stable_sort(colors.begin(), colors.end(), [](auto& a, auto& b) { return a[0] < b[0]; });
    // 7. Lookup table: per chroma cell, the best colour of each used Y, then the nearest for every Y.
    auto palette = std::make_shared<Palette>();
    palette->mode = mode;
    palette->entry.assign(kEntries, 0);
    for (auto& c : colors) {
        palette->luma.push_back(std::uint8_t(c[0]));
        palette->pair.push_back(std::uint16_t(c[2] * 256 + c[1]));
    }
    std::vector<int> keptY, keptIndex;
    std::vector<long> keptChroma;
    for (int crCell = 0; crCell < 32; ++crCell)
        for (int cbCell = 0; cbCell < 32; ++cbCell) {
            int cr = 8 * crCell, cb = 8 * cbCell;
            keptY.clear();
            keptIndex.clear();
            keptChroma.clear();
            for (int i = 0; i < int(colors.size()); ++i) {
                long d = long(colors[i][1] - cb) * (colors[i][1] - cb) + long(colors[i][2] - cr) * (colors[i][2] - cr);
                if (!keptY.empty() && keptY.back() == colors[i][0]) {
                    if (d < keptChroma.back()) {
                        keptChroma.back() = d;
                        keptIndex.back() = i;
                    }
                    continue;
                }
                keptY.push_back(colors[i][0]);
                keptIndex.push_back(i);
                keptChroma.push_back(d);
            }
            std::uint16_t* out = palette->entry.data() + crCell * 8192 + cbCell * 256;
            for (int y = 0; y < 256; ++y) {
                long best = -1;
                int index = 0;
                for (std::size_t k = 0; k < keptY.size(); ++k) {
                    long d = long(y - keptY[k]) * (y - keptY[k]) + keptChroma[k];
                    if (best < 0 || d < best) {
                        best = d;
                        index = keptIndex[k];
                    }
                }
                out[y] = std::uint16_t(index);
            }
        }
    return palette;
}

std::int64_t ColorReducer::paletteError(const std::vector<std::uint8_t>& sample, const Palette& palette) {
    std::int64_t error = 0;
    for (std::size_t at = 0; at + 6 <= sample.size(); at += 6) {
        int cb = sample[at + 4], cr = sample[at + 5];
        const std::uint16_t* entry = palette.entry.data() + cellOf(cr) * 8192 + cellOf(cb) * 256;
        int sum = 0;
        for (int i = 0; i < 4; ++i) {
            int y = sample[at + i];
            sum += y;
            int mapped = palette.luma[entry[y]];
            error += std::int64_t(y - mapped) * (y - mapped);
        }
        std::uint16_t pair = palette.pair[entry[(sum + 2) / 4]];
        int cb2 = pair & 0xFF, cr2 = pair >> 8;
        error += 2 * (std::int64_t(cb - cb2) * (cb - cb2) + std::int64_t(cr - cr2) * (cr - cr2));
    }
    return error;
}

void ColorReducer::applyPalette(PixelBuffer& buffer, int width, int height, const Palette& palette) {
    if (height < 2) return;
    int rows = height / 2, across = width / 2;
    int bands = std::min(16, rows);
    int cw = buffer.chromaWidth();
    dispatch::concurrentPerform(std::size_t(bands), [&](std::size_t band) {
        int from = int(band) * rows / bands, to = int(band + 1) * rows / bands;
        for (int row = from; row < to; ++row) {
            std::uint8_t* top = buffer.luma.data() + std::size_t(2 * row) * buffer.width;
            std::uint8_t* bottom = top + buffer.width;
            std::uint8_t* c = buffer.chroma.data() + std::size_t(row) * cw * 2;
            for (int col = 0; col < across; ++col, c += 2) {
                const std::uint16_t* entry = palette.entry.data() + cellOf(c[1]) * 8192 + cellOf(c[0]) * 256;
                std::uint8_t* ys[4] = {top + 2 * col, top + 2 * col + 1, bottom + 2 * col, bottom + 2 * col + 1};
                int sum = 0;
                for (auto* y : ys) {
                    sum += *y;
                    *y = palette.luma[entry[*y]];
                }
                std::uint16_t pair = palette.pair[entry[(sum + 2) / 4]];
                c[0] = std::uint8_t(pair & 0xFF);
                c[1] = std::uint8_t(pair >> 8);
            }
        }
    });
}

void ColorReducer::rechoosePalette(std::vector<std::uint8_t> sample, int colours, std::string mode,
                                   PalettePtr current, std::weak_ptr<ColorReducer> reducer) {
    auto candidate = choosePalette(sample, colours, mode);
    std::int64_t newError = paletteError(sample, *candidate);
    std::int64_t currentError = current ? paletteError(sample, *current) : 0;
    auto strong = reducer.lock();
    if (!strong) return;
    std::lock_guard guard(strong->lock_);
    strong->choosing_ = false;
    if (clearlyBetter(currentError, newError) && strong->palette_ == current) strong->palette_ = candidate;
}

void ColorReducer::reduce(const ColorReduction::Mode& mode, PixelBuffer& buffer, ColorReducer& reducer) {
    if (mode.text != reducer.lastMode_) {
        reducer.lastMode_ = mode.text;
        std::lock_guard guard(reducer.lock_);
        reducer.palette_ = nullptr;
    }
    if (mode.text == "full") return;
    if (buffer.luma.empty() || buffer.chroma.empty()) return;
    if (mode.text == "gray") {
        std::fill(buffer.chroma.begin(), buffer.chroma.end(), std::uint8_t(128));
        return;
    }
    auto colours = mode.number();
    if (!colours) return;
    int width = std::min(2 * buffer.chromaWidth(), buffer.width);
    int height = std::min(2 * buffer.chromaHeight(), buffer.height);
    PalettePtr palette;
    bool choosing;
    {
        std::lock_guard guard(reducer.lock_);
        palette = reducer.palette_;
        choosing = reducer.choosing_;
    }
    double now = mediaNow();
    if (!palette) {
        palette = choosePalette(sample(buffer, width, height), *colours, mode.text);
        std::lock_guard guard(reducer.lock_);
        reducer.palette_ = palette;
        reducer.lastChoice_ = now;
    } else if (now - reducer.lastChoice_ >= 2 && !choosing) {
        reducer.lastChoice_ = now;
        {
            std::lock_guard guard(reducer.lock_);
            reducer.choosing_ = true;
        }
        colorsQueue().async([sample = sample(buffer, width, height), n = *colours, text = mode.text, palette,
                             weak = reducer.weak_from_this()]() mutable {
            rechoosePalette(std::move(sample), n, std::move(text), palette, weak);
        });
    }
    applyPalette(buffer, width, height, *palette);
}

const std::vector<std::uint32_t>& grayTable() {
    static const std::vector<std::uint32_t> table = [] {
        std::vector<std::uint32_t> t(kEntries);
        for (int r = 0; r < 64; ++r)
            for (int g = 0; g < 64; ++g)
                for (int b = 0; b < 64; ++b) {
                    double R = r * 4 + r / 16, G = g * 4 + g / 16, B = b * 4 + b / 16;
                    int f = std::clamp(int(std::round(0.2126 * R + 0.7152 * G + 0.0722 * B)), 0, 255);
                    // Bytes B, G, R, A in memory: on this little-endian machine the value A R G B.
                    t[r * 4096 + g * 64 + b] = 0xFF000000u | std::uint32_t(f) << 16 | std::uint32_t(f) << 8 | std::uint32_t(f);
                }
        return t;
    }();
    return table;
}

}  // namespace kn
