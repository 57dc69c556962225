#include "picture/codec/pixel_routines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <thread>
#include <vector>

namespace kn {

namespace {

constexpr std::uint64_t P1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t P2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t P3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t P4 = 0x85EBCA77C2B2AE63ull;

inline std::uint64_t read64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap64(v);
    }
    return v;
}

inline std::uint32_t read32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) {
        v = __builtin_bswap32(v);
    }
    return v;
}

inline std::uint64_t round(std::uint64_t acc, std::uint64_t w) { return std::rotl(acc + w * P2, 31) * P1; }

struct HashState {
    std::uint64_t a1 = P1 + P2;
    std::uint64_t a2 = P2;
    std::uint64_t a3 = 0;
    std::uint64_t a4 = 0 - kHashSaltFactor;
    std::uint64_t bytes = 0;

    HashState() = default;
    HashState(std::int64_t width, std::int64_t rows)
        : a3(static_cast<std::uint64_t>(width) * 131 + static_cast<std::uint64_t>(rows)) {}

    // One row of L bytes (a multiple of 4); the lanes restart their stripes at every row.
    void feed(const std::uint8_t* p, std::size_t length) {
        std::size_t o = 0;
        for (; o + 32 <= length; o += 32) {
            a1 = round(a1, read64(p + o));
            a2 = round(a2, read64(p + o + 8));
            a3 = round(a3, read64(p + o + 16));
            a4 = round(a4, read64(p + o + 24));
        }
        for (; o + 8 <= length; o += 8) {
            a1 = round(a1, read64(p + o));
        }
        if (o + 4 <= length) {
            a2 = round(a2, read32(p + o));
        }
        bytes += length;
    }

    std::uint64_t finish() const {
        std::uint64_t h = std::rotl(a1, 1) + std::rotl(a2, 7) + std::rotl(a3, 12) + std::rotl(a4, 18);
        for (std::uint64_t a : {a1, a2, a3, a4}) {
            h = (h ^ round(0, a)) * P1 + P4;
        }
        h += bytes;
        h ^= h >> 33;
        h *= P2;
        h ^= h >> 29;
        h *= P3;
        h ^= h >> 32;
        return h;
    }
};

}  // namespace

std::uint64_t hashPixels(const std::uint8_t* base, std::size_t bytesPerRow, std::int64_t x, std::int64_t y,
                         std::int64_t width, std::int64_t rows) {
    width = std::max<std::int64_t>(width, 0);
    rows = std::max<std::int64_t>(rows, 0);
    HashState s(width, rows);
    const std::size_t length = static_cast<std::size_t>(width) * 4;
    for (std::int64_t r = 0; r < rows && length > 0; ++r) {
        s.feed(base + static_cast<std::size_t>(y + r) * bytesPerRow + static_cast<std::size_t>(x) * 4, length);
    }
    return s.finish();
}

void hashSpans(const std::uint8_t* base, std::size_t bytesPerRow, std::span<const PixelSpan> spans, std::int64_t y,
               std::int64_t rows, std::span<std::uint64_t> out) {
    // 25 states fit in 1,016 bytes on the stack; a wider band takes its states from the heap.
    constexpr std::size_t kOnStack = 25;
    std::array<HashState, kOnStack> local;
    std::vector<HashState> heap;
    std::span<HashState> states;
    if (spans.size() <= kOnStack) {
        states = std::span<HashState>(local.data(), spans.size());
    } else {
        heap.resize(spans.size());
        states = heap;
    }
    rows = std::max<std::int64_t>(rows, 0);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        states[i] = HashState(std::max<std::int64_t>(spans[i].w, 0), rows);
    }
    for (std::int64_t r = 0; r < rows; ++r) {
        const std::uint8_t* row = base + static_cast<std::size_t>(y + r) * bytesPerRow;
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (spans[i].w > 0) {
                states[i].feed(row + static_cast<std::size_t>(spans[i].x) * 4, static_cast<std::size_t>(spans[i].w) * 4);
            }
        }
    }
    for (std::size_t i = 0; i < spans.size() && i < out.size(); ++i) {
        out[i] = states[i].finish();
    }
}

std::uint64_t hashRowSpan(const std::uint8_t* base, std::size_t bytesPerRow, std::int64_t row, std::int64_t x0,
                          std::int64_t x1) {
    std::uint32_t lanes[4][4] = {
        {0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du, 0x27D4EB2Fu},
        {0x165667B1u, 0xD3A2646Cu, 0xFD7046C5u, 0xB55A4F09u},
        {0xDAA66D13u, 0x91C35F65u, 0x48180AB7u, 0x777EC18Du},
        {0x43033713u, 0x7AE72D44u, 0xF850D44Fu, 0x200EED1Bu},
    };
    const std::int64_t n = std::max<std::int64_t>(x1 - x0, 0);
    const std::size_t length = static_cast<std::size_t>(n) * 4;
    const std::uint8_t* p = base + static_cast<std::size_t>(row) * bytesPerRow + static_cast<std::size_t>(x0) * 4;
    auto take = [&](int group, const std::uint8_t* q) {
        for (int i = 0; i < 4; ++i) {
            lanes[group][i] = (lanes[group][i] ^ read32(q + 4 * i)) * 0x9E3779B1u;
        }
    };
    std::size_t o = 0;
    for (; o + 64 <= length; o += 64) {
        take(0, p + o);
        take(1, p + o + 16);
        take(2, p + o + 32);
        take(3, p + o + 48);
    }
    for (; o + 32 <= length; o += 32) {
        take(0, p + o);
        take(1, p + o + 16);
    }
    std::uint64_t m = static_cast<std::uint64_t>(n) * 0x78DDE6C617AF2A1Cull;
    for (; o + 4 <= length; o += 4) {
        m = (m ^ read32(p + o)) * P2;
    }
    std::uint64_t c[4], d[4];
    for (int i = 0; i < 4; ++i) {
        c[i] = lanes[0][i] ^ std::rotl(lanes[2][i], 7);
        d[i] = lanes[1][i] ^ std::rotl(lanes[3][i], 7);
    }
    std::uint64_t h = ((c[0] * P3) ^ m) * P1;
    for (std::uint64_t v : {c[1], c[2], c[3], d[0], d[1], d[2], d[3]}) {
        h = ((v * P3) ^ h ^ (h >> 29)) * P1;
    }
    return h ^ (h >> 29);
}

int shiftRowsParts(std::int64_t width, std::int64_t count, std::int64_t dy) {
    if (width * count < 262'144) {
        return 1;
    }
    const std::int64_t f = dy < 0 ? -dy : dy;
    if (f == 0 || count / f > 7) {
        return 8;
    }
    const std::int64_t parts = count / f;
    return parts < 2 ? 1 : static_cast<int>(parts);
}

namespace {

// Moves rows [first, end) of the block in the order that keeps an overlapping move intact; a source row
// found in `saved` (the part's boundary rows copied beforehand) is taken from there.
void moveRows(std::uint8_t* base, std::size_t bytesPerRow, std::int64_t srcX, std::int64_t srcRow, std::int64_t dstX,
              std::int64_t dstRow, std::size_t rowBytes, std::int64_t first, std::int64_t end,
              const std::uint8_t* saved, std::int64_t savedFirst, std::int64_t savedCount) {
    auto one = [&](std::int64_t i) {
        const std::uint8_t* src;
        if (saved && i >= savedFirst && i < savedFirst + savedCount) {
            src = saved + static_cast<std::size_t>(i - savedFirst) * rowBytes;
        } else {
            src = base + static_cast<std::size_t>(srcRow + i) * bytesPerRow + static_cast<std::size_t>(srcX) * 4;
        }
        std::memmove(base + static_cast<std::size_t>(dstRow + i) * bytesPerRow + static_cast<std::size_t>(dstX) * 4, src,
                     rowBytes);
    };
    if (dstRow > srcRow) {
        for (std::int64_t i = end - 1; i >= first; --i) {
            one(i);
        }
    } else {
        for (std::int64_t i = first; i < end; ++i) {
            one(i);
        }
    }
}

}  // namespace

void shiftRows(std::uint8_t* base, std::size_t bytesPerRow, std::int64_t srcX, std::int64_t srcRow, std::int64_t dstX,
               std::int64_t dstRow, std::int64_t width, std::int64_t count) {
    if (width <= 0 || count <= 0) {
        return;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const std::int64_t dy = dstRow - srcRow;
    const int parts = shiftRowsParts(width, count, dy);
    if (parts == 1) {
        moveRows(base, bytesPerRow, srcX, srcRow, dstX, dstRow, rowBytes, 0, count, nullptr, 0, 0);
        return;
    }
    const std::int64_t f = dy < 0 ? -dy : dy;
    // Each part writes f rows into its neighbour's source rows, so those rows are saved first.
    std::vector<std::uint8_t> scratch(std::max<std::size_t>(1, static_cast<std::size_t>(parts * f) * rowBytes));
    auto firstOf = [&](int k) { return static_cast<std::int64_t>(k) * count / parts; };
    std::vector<std::int64_t> savedFirst(parts, 0);
    for (int k = 0; k < parts && f > 0; ++k) {
        const bool saves = dy > 0 ? k > 0 : k < parts - 1;
        if (!saves) {
            continue;
        }
        savedFirst[k] = dy > 0 ? firstOf(k) : firstOf(k + 1) - f;
        for (std::int64_t r = 0; r < f; ++r) {
            std::memcpy(scratch.data() + static_cast<std::size_t>(k * f + r) * rowBytes,
                        base + static_cast<std::size_t>(srcRow + savedFirst[k] + r) * bytesPerRow +
                            static_cast<std::size_t>(srcX) * 4,
                        rowBytes);
        }
    }
    std::vector<std::thread> threads;
    threads.reserve(parts);
    for (int k = 0; k < parts; ++k) {
        const bool saves = f > 0 && (dy > 0 ? k > 0 : k < parts - 1);
        threads.emplace_back([=, &scratch, &savedFirst] {
            moveRows(base, bytesPerRow, srcX, srcRow, dstX, dstRow, rowBytes, firstOf(k), firstOf(k + 1),
                     saves ? scratch.data() + static_cast<std::size_t>(k * f) * rowBytes : nullptr, savedFirst[k],
                     saves ? f : 0);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
}

void unchangedSpans(const std::uint8_t* a, std::size_t bytesPerRowA, const std::uint8_t* b, std::size_t bytesPerRowB,
                    std::int64_t firstRow, std::int64_t rowCount, std::span<const PixelSpan> spans,
                    std::span<std::uint8_t> flags) {
    std::size_t equal = spans.size();
    for (std::size_t j = 0; j < spans.size(); ++j) {
        flags[j] = 1;
    }
    for (std::int64_t r = firstRow; r < firstRow + rowCount && equal > 0; ++r) {
        for (std::size_t j = 0; j < spans.size(); ++j) {
            if (!flags[j]) {
                continue;
            }
            const std::size_t at = static_cast<std::size_t>(spans[j].x) * 4;
            if (std::memcmp(a + static_cast<std::size_t>(r) * bytesPerRowA + at,
                            b + static_cast<std::size_t>(r) * bytesPerRowB + at, static_cast<std::size_t>(spans[j].w) * 4)) {
                flags[j] = 0;
                --equal;
            }
        }
    }
}

void copyRows(const std::uint8_t* source, std::size_t bytesPerRow, std::int64_t x, std::int64_t y, std::int64_t width,
              std::int64_t rows, std::uint32_t* destination) {
    for (std::int64_t r = 0; r < rows; ++r) {
        std::memcpy(destination + r * width,
                    source + static_cast<std::size_t>(y + r) * bytesPerRow + static_cast<std::size_t>(x) * 4,
                    static_cast<std::size_t>(width) * 4);
    }
}

}  // namespace kn
