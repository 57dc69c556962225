#pragma once
// The piece encoder's pixel loops: changed spans of rows, row signatures for the scroll search, the
// photo test, the busy-strip test, the hashes of pieces, rows and shapes, and the segmentation of a
// rectangle into boxes of connected detail pixels. Pictures are 32-bit B, G, R, A pixels with a stride
// in pixels; "colour" means the pixel's three colour bytes (alpha never counts).

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "picture/coders/piece_format.h"

namespace kn::piece {

inline constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint32_t kColour = 0xFFFFFF;

// A band or rectangle as rows y0..y1 and columns x0..x1, end exclusive.
struct Band {
    int y0 = 0, y1 = 0, x0 = 0, x1 = 0;
    bool operator==(const Band&) const = default;
    bool empty() const { return y1 <= y0 || x1 <= x0; }
    std::int64_t area() const { return empty() ? 0 : std::int64_t(y1 - y0) * (x1 - x0); }
    bool meets(const Band& o) const { return y0 < o.y1 && o.y0 < y1 && x0 < o.x1 && o.x0 < x1; }
    bool contains(const Band& o) const { return y0 <= o.y0 && o.y1 <= y1 && x0 <= o.x0 && o.x1 <= x1; }
};

// A picture as the kernels read it.
struct PixelsView {
    const std::uint32_t* pixels = nullptr;
    int stride = 0, width = 0, height = 0;
    const std::uint32_t* row(int y) const { return pixels + std::size_t(y) * stride; }
};

// The first and last + 1 column of a row whose colours differ between p and m over w pixels; (-1, 0) when
// equal, also when only alpha bytes differ.
std::pair<int, int> rowSpan(const std::uint32_t* p, const std::uint32_t* m, int w);

// The first changed column and the last + 1 of rows p and m for every row of [b, b + count), into left and
// right, spread over up to 8 parts from 512 rows on.
void rowSpans(PixelsView picture, PixelsView mirror, int b, int count, int x, int w, std::vector<std::int32_t>& left,
              std::vector<std::int32_t>& right);

// The signature of a row over its sample columns (offsets from `base`): 0 for a flat row.
std::uint64_t rowSignature(const std::uint32_t* row, int base, const std::vector<int>& samples);

// The hash of a row span of n pixels (the scroll-back memory's and the recall's).
std::uint64_t rowHash(const std::uint32_t* row, int n);

// The hash of a w x h piece of the picture at (x, y): the dictionary key.
std::uint64_t pieceHash(PixelsView picture, int x, int y, int w, int h);

struct PhotoResult {
    bool photo = false;
    bool profile = false;  // some row or column band looks like a photo (profile flag only)
};
// Whether the region looks like a photo, from at most about 1024 sampled pixels.
PhotoResult photoTest(PixelsView picture, Rect region, bool profile);

// The photo parts of a rectangle of 16 to 128 pixels on each side (a cell or part of one): strips from
// its edges whose lines look like photo content, up to four, in picture coordinates.
std::vector<Rect> photoBlocks(PixelsView picture, Rect rect);

// Whether the strip of columns x0..x1, rows y0..y1 is busy: at least half of its horizontal neighbour pairs
// differ (with `smooth`, also fewer than an eighth of those by more than 12 in a channel).
bool busyStrip(PixelsView picture, int x0, int y0, int x1, int y1, bool smooth);

bool pointInRects(int px, int py, const std::vector<Rect>& rects);
bool insideAny(const Rect& r, const std::vector<Rect>& rects);

// The sizes of coded pieces with their prefix hashes and edge anchors, so that a band of a known piece cut
// by a moved band's edge can be found again.
struct Shape {
    std::uint16_t w = 0;
    std::uint8_t h = 0;
    std::uint16_t top = 0, bottom = 0;
    std::size_t at = 0;
};
struct ShapeTable {
    std::vector<Shape> shapes;
    std::vector<std::uint64_t> hashes;
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> topAnchors, bottomAnchors;

    void clear();
    // Records the box (x0, y0, x1, y1) with its anchors ax, bx; the shape's index is its piece's id.
    void record(PixelsView picture, int x0, int y0, int x1, int y1, int ax, int bx);
};
// The hash of up to 4 pixels from column c of row r.
std::uint64_t edgeHash(PixelsView picture, int r, int c);
// The prefix hash over rows, continued from h: rows from `first` by `step` (+1 down, -1 up), n rows of w
// pixels from column x; each row's hash is handed to `out` when given.
std::uint64_t shapeRowsHash(PixelsView picture, std::uint64_t h, int x, int w, int first, int step, int n,
                            std::vector<std::uint64_t>* out = nullptr);

struct Run {
    std::int32_t x0 = 0, x1 = 0, label = 0;
};
struct Box {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, ax = 0, bx = 0;
};
// The segmentation's scratch, kept between calls.
struct Segmenter {
    std::vector<Run> runs;
    std::vector<std::vector<Run>> partRuns;
    std::vector<std::int32_t> rowCounts, rowStart, parent;
    std::vector<Box> boxes;
    std::vector<Box> result;
    // What the last call needed: runs, the largest part's runs, boxes.
    std::int64_t neededRuns = 0, neededPart = 0, neededBoxes = 0;

    // The boxes of connected (8-neighbour) detail pixels of the rectangle, in label order. A pixel is
    // detail when its colour differs from each of its neighbours left, right, above and below that lie in
    // the picture.
    const std::vector<Box>& segment(PixelsView picture, Band rect);
    // Bytes held by the scratch.
    std::size_t capacityBytes() const;
    // Lets go of capacity beyond what (r, p, b) needs; answers the bytes let go.
    std::size_t trim(std::int64_t r, std::int64_t p, std::int64_t b);
};

// min(8, processors), at least 1.
int partsFor(int items, int threshold);

}  // namespace kn::piece
