#pragma once
// The records of a codec batch: one after another, no count or filler. A tile record names a tile of
// the grid and the hash of its content afterwards; a frame record (tile field 0xFFFF) acts on the
// whole picture. The encoder appends them with the writers below; the viewer parses them with
// readRecord, which checks every size against the grid and never reads past the batch. Parsed records
// refer into the batch and live no longer than it.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "picture/codec/codec_bytes.h"

namespace kn::ScreenCodec {

enum class Op : std::uint8_t {
    cached = 0,
    solid = 1,
    palette = 2,
    jpeg = 3,
    scroll = 4,
    patch = 5,
    move = 6,
    webp = 7,
    qoi = 8,
    refine = 9,
    quarters = 10,
    stored = 11,
    keep = 12,
    intra = 13,
    intraImage = 14,
    half = 15,
    intraExact = 16,
    recall = 17,
};
inline constexpr std::uint8_t kOpCount = 18;
inline constexpr std::uint8_t kOpMask = 0x3F;
inline constexpr std::uint8_t kKeepBit = 0x80;  // keep the new content in the viewer's tile store
// The viewer's summary of its stored tiles holds a fine tile under its hash with this mask (the first
// 64-bit word of SHA-512's initial hash value), an exact one under the hash itself.
inline constexpr std::uint64_t kFineKeyMask = 0x6A09E667F3BCC908ull;
inline constexpr std::uint8_t kFineBit = 0x40;  // with kKeepBit, or alone on `stored`: fine, not exact
inline constexpr std::uint16_t kFrameTile = 0xFFFF;

// scroll, move, keep, intraImage and recall stand for the whole picture.
bool isFrameOp(Op op);
// The codings a tile's pixels can come in, directly or inside patch, refine and quarters.
bool isContentOp(Op op);
std::optional<Op> opFromByte(std::uint8_t opByte);  // masks the modifier bits; none for 18..63

// The op byte of a tile record; keep and fine as the tile store wants them.
constexpr std::uint8_t opByte(Op op, bool keep = false, bool fine = false) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(op) | (keep ? kKeepBit : 0) |
                                     (keep && fine ? kFineBit : 0));
}
constexpr std::uint8_t storedOpByte(bool fine) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(Op::stored) | (fine ? kFineBit : 0));
}

// The kinds of intra pictures; on the wire 1 HEVC, 2 H.264, 3 LZMA, always through these two functions.
enum class IntraKind : std::uint8_t { hevc, h264, lzma };
std::uint8_t intraKindToWire(IntraKind kind);
std::optional<IntraKind> intraKindFromWire(std::uint8_t byte);

struct Rect {
    std::int64_t x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

// The tile grid of a picture: tiles row by row; those of the last column and row are cut at the edge.
struct Grid {
    std::int64_t width = 0, height = 0, tile = 64;
    std::int64_t cols() const { return tile > 0 ? (width + tile - 1) / tile : 0; }
    std::int64_t rows() const { return tile > 0 ? (height + tile - 1) / tile : 0; }
    std::int64_t tiles() const { return cols() * rows(); }
    bool validTile(std::int64_t index) const { return index >= 0 && index < tiles(); }
    Rect tileRect(std::int64_t index) const;  // index must be valid
};

// --- Parsed records ---

struct MoveRecord {
    std::int64_t srcX, srcY, dstX, dstY, w, h;
};
struct ScrollRecord {
    std::int64_t x, w, srcY, dstY, h;
};
struct CachedRecord {
    std::int64_t tile;
    std::uint64_t hash;
};
// A whole tile in one of the six codings; bytes run from the content's first byte (length field included).
struct ContentRecord {
    std::int64_t tile;
    std::uint64_t hash;
    Op op;
    CodecView bytes;
    std::uint8_t keep;  // op byte AND 0xC0
};
struct PatchRecord {
    std::int64_t tile;
    std::uint64_t hash;
    std::int64_t x, y, w, h;
    Op op;
    CodecView bytes;
    std::uint8_t keep;
};
struct RefineRecord {
    std::int64_t tile;
    std::uint64_t hash;
    Op op;
    CodecView bytes;
    std::uint8_t keep;
};
struct QuarterPart {
    std::uint8_t code = 0;      // 0 keep, 1 from a cached tile, 2 coded here
    std::uint64_t tile = 0;     // code 1: the source tile's hash
    std::uint8_t quarter = 0;   // code 1: which quarter of it
    Op op = Op::solid;          // code 2
    std::optional<CodecView> bytes;
};
struct QuartersRecord {
    std::int64_t tile;
    std::uint64_t hash;
    std::array<QuarterPart, 4> parts;
    std::uint8_t keep;
};
struct StoredRecord {
    std::int64_t tile;
    std::uint64_t hash;
    bool fine;
};
struct KeepRecord {
    std::vector<std::int64_t> tiles;
};
struct IntraPicture {
    IntraKind kind;
    std::int64_t x, y, w, h;
    std::uint8_t nalLength;
    std::vector<CodecView> sets;
    CodecView sample;
};
struct IntraImageRecord {
    IntraPicture picture;
    std::int64_t tiles;
};
struct IntraRecord {
    std::int64_t tile;
    std::uint64_t hash;
};
struct IntraExactRecord {
    std::int64_t tile;
    std::uint64_t hash;
    std::uint8_t keep;
};
struct RecallRun {
    std::int64_t first, count;
    bool operator==(const RecallRun&) const = default;
};
struct RecallGroup {
    std::int64_t first, last;
    std::vector<RecallRun> runs;
};
struct RecallRecord {
    std::vector<RecallGroup> groups;
};

using Record = std::variant<MoveRecord, ScrollRecord, CachedRecord, ContentRecord, PatchRecord, RefineRecord,
                            QuartersRecord, StoredRecord, KeepRecord, IntraImageRecord, IntraRecord, IntraExactRecord,
                            RecallRecord>;

// One record at the reader's position; none when it is damaged (the caller stops reading the batch).
std::optional<Record> readRecord(Reader& reader, const Grid& grid);
// The content of one coding for a w x h rectangle; none for another op or missing bytes.
std::optional<CodecView> readTileContent(Op coding, Reader& reader, std::int64_t w, std::int64_t h);

// --- Writers (the encoder's side; they append to the body of the part being built) ---

// tile, op byte, hash: the start of every tile record (11 bytes; a whole cached/stored/intra record).
void appendTileRecord(CodecBytes& body, std::uint16_t tile, std::uint8_t opByte, std::uint64_t hash);
// Sets the keep bits of a tile record written earlier at `at` (its first byte).
void markKeep(CodecBytes& body, std::size_t at, bool fine);

// Content bodies (after a content op, or after the inner op of patch, refine and coded quarters).
void appendSolidBody(CodecBytes& body, std::uint8_t b, std::uint8_t g, std::uint8_t r);
// Palette: colours as B G R triples (1 to 256), bits 1/2/4/8, the packed index rows.
void appendPaletteBody(CodecBytes& body, CodecView colorsBGR, std::uint8_t bits, CodecView indexRows);
// jpeg, webp, qoi, half: u32 length and the bytes.
void appendLengthPrefixedBody(CodecBytes& body, CodecView bytes);

// patch: after appendTileRecord(.., Op::patch ..); the inner op and content follow.
void appendPatchHead(CodecBytes& body, std::uint8_t x, std::uint8_t y, std::int64_t w, std::int64_t h, Op inner);

void appendScroll(CodecBytes& body, std::uint16_t x, std::uint16_t w, std::uint16_t srcY, std::uint16_t dstY,
                  std::uint16_t h);
// Field order on the wire: srcX, srcY, w, h, dstX, dstY.
void appendMove(CodecBytes& body, std::uint16_t srcX, std::uint16_t srcY, std::uint16_t w, std::uint16_t h,
                std::uint16_t dstX, std::uint16_t dstY);
void appendKeepList(CodecBytes& body, const std::vector<std::uint16_t>& tiles);
// sets of at most 65,535 bytes each and at most 255 of them (the intra coder's own limits).
void appendIntraImage(CodecBytes& body, const IntraPicture& picture, std::uint16_t tiles);
void appendRecall(CodecBytes& body, const std::vector<RecallGroup>& groups);

// Sizes the budgets use.
inline constexpr std::size_t kTileRecordBytes = 11;
inline constexpr std::size_t kMoveRecordBytes = 15;
inline constexpr std::size_t kScrollRecordBytes = 13;

}  // namespace kn::ScreenCodec
