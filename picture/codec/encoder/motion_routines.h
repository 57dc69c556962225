#pragma once
// The pixel questions behind scroll and move detection: tolerant row comparisons, the check of a
// candidate shift of a moved region, the vertical shift of a column strip from its row hashes, the
// grouping of strips into scroll areas, and the test whether a tile is a blend of two shifted rows.
//
// Pictures are 32-bit pixels (B, G, R, A; alpha never counts), each with its own row stride in bytes.
// "New" is the frame being coded, "old" what the viewer holds (the encoder's mirror).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kn::motion {

struct Picture {
    const std::uint8_t* base = nullptr;
    std::size_t stride = 0;
    const std::uint32_t* row(std::int64_t y) const {
        return reinterpret_cast<const std::uint32_t*>(base + static_cast<std::size_t>(y) * stride);
    }
};

struct Strip {
    std::int64_t x = 0, w = 0, dy = 0, start = 0, length = 0;
    bool operator==(const Strip&) const = default;
};
// New row r is (1 - f) x old row (r - dy) + f x old row (r - dy + st).
struct Blend {
    double f = 0;
    std::int64_t st = 0;
    bool operator==(const Blend&) const = default;
};
struct Scroll {
    std::int64_t x = 0, w = 0, srcY = 0, dstY = 0, h = 0;
    std::optional<Blend> blend;
    bool operator==(const Scroll&) const = default;
};
struct Overlap {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Overlap&) const = default;
};
struct ProbePoint {
    std::int64_t row = 0, column = 0;
};

// True when at most `limit` of the n pixels differ strongly (some channel by 49 or more).
bool strongDifferenceCount(const std::uint32_t* a, const std::uint32_t* b, std::int64_t n, std::int64_t limit);
// 16 pixels around the probe against the old picture shifted by (dx, dy).
bool probeMatches(std::int64_t y, std::int64_t x, std::int64_t left, std::int64_t width, Picture now, Picture old,
                  std::int64_t dy, std::int64_t dx, bool tolerant);
// The overlap of the region with its source when the shift holds on three quarters of the probe rows.
std::optional<Overlap> verifyShift(std::int64_t dx, std::int64_t dy, bool tolerant, std::int64_t left, std::int64_t right,
                                   std::int64_t oldWidth, std::int64_t top, std::int64_t bottom, std::int64_t oldHeight,
                                   std::span<const ProbePoint> probes, Picture now, Picture old);
// How many of 16 sample rows of [c0, c1) x [y, y + h) differ between the pictures.
int countChangedSamples(Picture now, Picture old, std::int64_t c0, std::int64_t c1, std::int64_t y, std::int64_t h);
std::optional<Strip> longestMatchingRun(std::span<const std::uint64_t> oldHashes, std::span<const std::uint64_t> newHashes,
                                        std::int64_t x0, std::int64_t x1, std::int64_t dy);
std::optional<Strip> findStripScroll(std::int64_t x0, std::int64_t x1, std::int64_t hint, bool noHint,
                                     std::span<const std::uint64_t> oldHashes, std::span<const std::uint64_t> newHashes);
std::vector<Scroll> groupStrips(std::span<const Strip> strips, std::int64_t firstRow);
// Whether scroll k meets another scroll of the list: their columns meet and so do the rows each one
// touches (from the higher of its source and destination to the lower one's end).
bool scrollsOverlapAny(std::span<const Scroll> scrolls, std::size_t k);

struct BlendCandidate {
    std::int64_t tile = 0, fraction = 0, step = 0, t0 = 0, t1 = 0;
    bool needsChange = false;
};
// The sum of B + G + R over the pixels [c0, c1) of a row.
std::int64_t rowSum(const std::uint32_t* row, std::int64_t c0, std::int64_t c1);
// Whether each of B, G and R of the pixel lies within the tolerance of the range the source pixels span.
bool changeExplained(std::uint32_t pixel, std::uint32_t a, std::uint32_t b, int tolerance);
bool blendFits(const BlendCandidate& c, std::int64_t tilesPerRow, std::int64_t tile, std::int64_t width,
               std::int64_t height, Picture now, Picture old);

}  // namespace kn::motion
