#pragma once
// Messages of the screen channel that carry pictures: the setup that starts a picture grid and the part
// messages that carry a packed batch of records, cut to a size the data channel carries comfortably.
// Here are their layouts, the one-shot packer and its inverse, the cutting of a batch into messages and
// the gathering of a batch's messages on the viewer, each with the bounds a peer's bytes must keep.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "picture/codec/codec_bytes.h"
#include "picture/codec/codec_records.h"
#include "picture/codec/codec_zstd.h"

namespace kn::ScreenCodec {

// The first byte of every message of the channel.
enum class MessageKind : std::uint8_t {
    part = 1,
    confirmation = 2,
    setup = 3,
    resend = 4,
    arrival = 5,
    probe = 9,
    trainReport = 10,
    overflow = 11,
    streamBroken = 12,
};

// Flags of a part message.
inline constexpr std::uint8_t kFlagComplete = 0x01;  // the batch ends its frame (last message only)
inline constexpr std::uint8_t kFlagStored = 0x02;
inline constexpr std::uint8_t kFlagMore = 0x08;      // more messages of this batch follow
inline constexpr std::uint8_t kFlagZstd = 0x10;      // one zstd frame
inline constexpr std::uint8_t kFlagColumns = 0x20;   // the unpacked batch is in the column layout
inline constexpr std::uint8_t kFlagStream = 0x40;    // one message of the continuing zstd stream

inline constexpr std::size_t kPartHeaderBytes = 11;
inline constexpr std::size_t kPartMessageBytes = 24'000;
inline constexpr std::size_t kBlocksPartMessageBytes = 4'000;
// Bodies below this size are also packed without the column layout, and the shorter result wins.
inline constexpr std::size_t kColumnsTryPlainBelow = 2'048;
// The most a viewer gathers for one batch: the largest batch (kMaxRawLength) with room for a packer's
// worst case. A longer batch is damaged before it can grow any further.
inline constexpr std::size_t kMaxGatheredBytes = std::size_t{kMaxRawLength} + (1u << 20);

// --- Setup (a new picture grid) ---

inline constexpr std::uint16_t kTileSize = 64;
inline constexpr std::int64_t kMaxPictureSide = 16'384;
// Tile indices travel as u16 and 0xFFFF marks frame records, so a grid holds at most 65,535 tiles.
inline constexpr std::int64_t kMaxGridTiles = 65'535;

struct Setup {
    std::uint8_t generation = 1;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t tile = kTileSize;
    std::uint32_t cacheSlots = 16'384;
    std::uint8_t reduction = 0;
    CodecBytes icc;  // empty: sRGB
    bool scrollBack = false;

    Grid grid() const { return Grid{width, height, tile}; }
};

CodecBytes setupMessage(const Setup& setup);

// Why a setup was not taken: malformed ones are passed over silently (logLine empty); well-formed ones
// outside what this program draws (a tile other than 64, a side above 16,384, more than 65,535 tiles)
// carry the line the decoder logs.
struct SetupRefused {
    std::string logLine;
};
// The whole message, kind byte included. The tail after cacheSlots is optional.
std::expected<Setup, SetupRefused> readSetup(CodecView message);

// --- Part messages ---

struct PartHeader {
    std::uint8_t generation = 0;
    std::uint32_t frame = 0;
    std::uint8_t flags = 0;
    std::uint32_t rawLength = 0;
    CodecView body;  // this message's slice of the packed batch
};
std::optional<PartHeader> readPartHeader(CodecView message);

// A packed batch: the bytes, the length they unpack to, and the packer's flags.
struct Packed {
    CodecBytes bytes;
    std::uint32_t rawCount = 0;
    std::uint8_t flags = 0;
};

// The column layout of a body, or none when it declines; bound by the caller to the picture's grid.
using ColumnTransform = std::function<std::optional<CodecBytes>(CodecView body)>;

// The one-shot packer. With `columns` the layout is tried (and for small bodies the plain body too; the
// layout wins only when strictly shorter). With `zstd` the bytes go into one zstd frame when that
// shrinks them, else they travel stored. The forms without a compression bit are never written: both
// ends are this program, and its viewer always asks for zstd.
Packed packBody(CodecView body, const ColumnTransform& columns, bool zstd);

// Undoes the compression of a gathered batch; none when it is damaged. A stream batch goes through
// `unstream` (none when the stream is broken or absent). Flags naming no compression are damaged.
// The output grows as it is produced, never beyond rawLength.
std::optional<CodecBytes> unpackBody(CodecView batch, std::uint8_t flags, ZstdUnstream* unstream,
                                     std::uint32_t rawLength);

// Cuts a packed batch into part messages of at most `messageBytes` packed bytes each; an empty batch
// still gives one message. Every message but the last carries (flags & 0xF6) | 0x08; the last carries
// the flags, with kFlagComplete when `last` ends the frame.
std::vector<CodecBytes> cutPart(const Packed& packed, std::uint8_t generation, std::uint32_t frame, bool last,
                                std::size_t messageBytes);

// The viewer's gathering of a batch's messages (they arrive one after another, in order).
class PartGatherer {
public:
    enum class Outcome {
        gathering,  // a 0x08 message: kept, nothing to read yet
        batch,      // the batch is whole: batch()
        damaged,    // the gathered bytes passed kMaxGatheredBytes; all of them are dropped
    };

    explicit PartGatherer(std::size_t maxBytes = kMaxGatheredBytes) : maxBytes_(maxBytes) {}

    // Takes one part of the current generation. Gathered bytes of another (generation, frame) are
    // dropped first.
    Outcome take(const PartHeader& part);
    // The whole batch after Outcome::batch (valid until the next take()).
    CodecView batch() const { return joined_ ? CodecView(slices_) : single_; }
    void clear();

private:
    std::size_t maxBytes_;
    CodecBytes slices_;
    std::optional<std::pair<std::uint8_t, std::uint32_t>> slicesOf_;
    bool joined_ = false;
    CodecView single_;
};

}  // namespace kn::ScreenCodec
