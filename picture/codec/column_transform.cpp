#include "picture/codec/column_transform.h"

#include <array>

#include "picture/codec/codec_records.h"

namespace kn {

namespace {

using ScreenCodec::Grid;
using ScreenCodec::isFrameOp;
using ScreenCodec::kFrameTile;
using ScreenCodec::Op;
using ScreenCodec::Reader;

constexpr int kColumns = 15;

// The columns, by what they hold.
enum Column : int {
    opBytes = 0,
    tileSteps = 1,
    pictureHashes = 2,
    referenceHashes = 3,
    framePayloads = 4,
    smallFields = 5,
    lengths = 6,
    solidColors = 7,
    paletteColors = 8,
    paletteIndexRows = 9,
    qoiData = 10,
    webpData = 11,
    jpegData = 12,
    halfData = 13,
    intraData = 14,
};

// The op of an op byte; values 18 to 63 fall outside every case below.
Op opOf(std::uint8_t opByte) { return static_cast<Op>(opByte & ScreenCodec::kOpMask); }

std::int64_t tileWidth(const Grid& grid, std::int64_t index) { return grid.tileRect(index).w; }
std::int64_t tileHeight(const Grid& grid, std::int64_t index) { return grid.tileRect(index).h; }

// Splitting: fields come from the record stream and go to their columns.
class Splitter {
public:
    Splitter(CodecView records, const Grid& grid) : stream_(records), grid_(grid) {}

    bool more() const { return !stream_.atEnd(); }

    // The record's tile field and op byte; the tile travels as a step from the previous tile record.
    std::optional<std::uint8_t> header(std::int64_t& tileIndex) {
        const auto tileField = stream_.u16();
        const auto opByte = stream_.u8();
        if (!tileField || !opByte) return std::nullopt;
        const Op op = opOf(*opByte);
        if (isFrameOp(op) != (*tileField == kFrameTile)) return std::nullopt;
        if (!isFrameOp(op)) {
            if (!grid_.validTile(*tileField)) return std::nullopt;
            appendVarint(zigzag(*tileField - previous_ - 1), columns_[tileSteps]);
            previous_ = *tileField;
            tileIndex = *tileField;
        }
        columns_[opBytes].push_back(*opByte);
        return *opByte;
    }

    std::optional<CodecView> take(Column column, std::int64_t n) {
        auto bytes = stream_.slice(n);
        if (bytes) columns_[column].insert(columns_[column].end(), bytes->begin(), bytes->end());
        return bytes;
    }

    // A length of `width` bytes in the stream, a varint in the lengths column; the bytes it counts.
    bool length(int width, Column data) {
        std::optional<std::uint64_t> n;
        if (width == 2) {
            if (auto v = stream_.u16()) n = *v;
        } else if (auto v = stream_.u32()) {
            n = *v;
        }
        if (!n) return false;
        appendVarint(*n, columns_[lengths]);
        return take(data, static_cast<std::int64_t>(*n)).has_value();
    }

    CodecBytes finish() const {
        CodecBytes out;
        std::uint16_t mask = 0;
        std::size_t total = 0;
        for (int i = 0; i < kColumns; ++i) {
            if (!columns_[i].empty()) mask |= static_cast<std::uint16_t>(1u << i);
            total += columns_[i].size();
        }
        out.reserve(3 + kColumns * 5 + total);
        out.push_back(1);
        appendUInt16LE(mask, out);
        for (const auto& column : columns_)
            if (!column.empty()) appendVarint(column.size(), out);
        for (const auto& column : columns_) out.insert(out.end(), column.begin(), column.end());
        return out;
    }

private:
    Reader stream_;
    const Grid& grid_;
    std::array<CodecBytes, kColumns> columns_;
    std::int64_t previous_ = -1;
};

// Joining: fields come from their columns and go to the rebuilt record stream.
class Joiner {
public:
    Joiner(const std::array<Reader, kColumns>& columns, const Grid& grid, CodecBytes& out)
        : columns_(columns), grid_(grid), out_(out) {}

    bool more() const { return !columns_[opBytes].atEnd(); }

    std::optional<std::uint8_t> header(std::int64_t& tileIndex) {
        const auto opByte = columns_[opBytes].u8();
        if (!opByte) return std::nullopt;
        if (isFrameOp(opOf(*opByte))) {
            appendUInt16LE(kFrameTile, out_);
        } else {
            const auto step = columns_[tileSteps].varint();
            if (!step) return std::nullopt;
            const std::int64_t index = previous_ + 1 + unzigzag(*step);
            // 0xFFFF would read back as a frame record; grids that large are refused at setup anyway.
            if (!grid_.validTile(index) || index >= kFrameTile) return std::nullopt;
            previous_ = index;
            tileIndex = index;
            appendUInt16LE(static_cast<std::uint16_t>(index), out_);
        }
        out_.push_back(*opByte);
        return *opByte;
    }

    std::optional<CodecView> take(Column column, std::int64_t n) {
        auto bytes = columns_[column].slice(n);
        if (bytes) out_.insert(out_.end(), bytes->begin(), bytes->end());
        return bytes;
    }

    bool length(int width, Column data) {
        const auto n = columns_[lengths].varint();
        if (!n || *n > (width == 2 ? 0xFFFFu : 0xFFFFFFFFu)) return false;
        if (width == 2) {
            appendUInt16LE(static_cast<std::uint16_t>(*n), out_);
        } else {
            appendUInt32LE(static_cast<std::uint32_t>(*n), out_);
        }
        return take(data, static_cast<std::int64_t>(*n)).has_value();
    }

    bool allUsed() const {
        for (const auto& column : columns_)
            if (!column.atEnd()) return false;
        return true;
    }

private:
    std::array<Reader, kColumns> columns_;
    const Grid& grid_;
    CodecBytes& out_;
    std::int64_t previous_ = -1;
};

// One content of a coder for w x h pixels, fields in record order. The coder is compared whole: a
// direct record passes its masked op, patch, refine and quarters their inner op byte as it stands.
template <class Walk>
bool content(Walk& walk, std::uint8_t coder, std::int64_t w, std::int64_t h) {
    if (coder >= ScreenCodec::kOpCount) return false;
    switch (static_cast<Op>(coder)) {
        case Op::solid: return walk.take(solidColors, 3).has_value();
        case Op::palette: {
            const auto n = walk.take(smallFields, 1);
            if (!n || !walk.take(paletteColors, (std::int64_t((*n)[0]) + 1) * 3)) return false;
            const auto bits = walk.take(smallFields, 1);
            if (!bits) return false;
            const int b = (*bits)[0];
            if (b != 1 && b != 2 && b != 4 && b != 8) return false;
            return walk.take(paletteIndexRows, (w * b + 7) / 8 * h).has_value();
        }
        case Op::jpeg: return walk.length(4, jpegData);
        case Op::webp: return walk.length(4, webpData);
        case Op::qoi: return walk.length(4, qoiData);
        case Op::half: return walk.length(4, halfData);
        default: return false;
    }
}

std::optional<std::uint16_t> takeU16(auto& walk, Column column) {
    const auto bytes = walk.take(column, 2);
    if (!bytes) return std::nullopt;
    return static_cast<std::uint16_t>((*bytes)[0] | (*bytes)[1] << 8);
}

// One record, in the order its fields stand in the record stream.
template <class Walk>
bool record(Walk& walk, const Grid& grid) {
    std::int64_t index = 0;
    const auto opByte = walk.header(index);
    if (!opByte) return false;
    const Op op = opOf(*opByte);
    switch (op) {
        case Op::scroll: return walk.take(framePayloads, 10).has_value();
        case Op::move: return walk.take(framePayloads, 12).has_value();
        case Op::keep: {
            const auto count = takeU16(walk, framePayloads);
            return count && walk.take(framePayloads, std::int64_t(*count) * 2);
        }
        case Op::intraImage: {
            const auto head = walk.take(framePayloads, 13);
            if (!head) return false;
            for (int set = 0; set < (*head)[12]; ++set)
                if (!walk.length(2, intraData)) return false;
            return walk.length(4, intraData);
        }
        case Op::recall: {
            const auto groups = takeU16(walk, framePayloads);
            if (!groups) return false;
            for (int g = 0; g < *groups; ++g) {
                const auto entry = walk.take(framePayloads, 6);
                if (!entry) return false;
                const std::int64_t runs = (*entry)[4] | (*entry)[5] << 8;
                if (!walk.take(framePayloads, runs * 4)) return false;
            }
            return true;
        }
        case Op::cached:
        case Op::stored:
        case Op::intra:
        case Op::intraExact: return walk.take(referenceHashes, 8).has_value();
        case Op::solid:
        case Op::palette:
        case Op::jpeg:
        case Op::webp:
        case Op::qoi:
        case Op::half:
            return walk.take(pictureHashes, 8) &&
                   content(walk, static_cast<std::uint8_t>(op), tileWidth(grid, index), tileHeight(grid, index));
        case Op::patch: {
            if (!walk.take(pictureHashes, 8)) return false;
            const auto rect = walk.take(smallFields, 4);
            if (!rect) return false;
            const std::int64_t x = (*rect)[0], y = (*rect)[1], w1 = (*rect)[2], h1 = (*rect)[3];
            if (x + w1 >= tileWidth(grid, index) || y + h1 >= tileHeight(grid, index)) return false;
            const auto inner = walk.take(smallFields, 1);
            return inner && content(walk, (*inner)[0], w1 + 1, h1 + 1);
        }
        case Op::refine: {
            if (!walk.take(pictureHashes, 8)) return false;
            const auto inner = walk.take(smallFields, 1);
            return inner && content(walk, (*inner)[0], tileWidth(grid, index), tileHeight(grid, index));
        }
        case Op::quarters: {
            if (tileWidth(grid, index) < grid.tile || tileHeight(grid, index) < grid.tile) return false;
            if (!walk.take(pictureHashes, 8)) return false;
            const auto mask = walk.take(smallFields, 1);
            if (!mask) return false;
            for (int q = 0; q < 4; ++q) {
                switch (((*mask)[0] >> (2 * q)) & 3) {
                    case 0: break;
                    case 1:
                        if (!walk.take(referenceHashes, 8) || !walk.take(smallFields, 1)) return false;
                        break;
                    case 2: {
                        const auto inner = walk.take(smallFields, 1);
                        if (!inner || !content(walk, (*inner)[0], grid.tile / 2, grid.tile / 2)) return false;
                        break;
                    }
                    default: return false;
                }
            }
            return true;
        }
        default: return false;
    }
}

std::optional<Grid> makeGrid(int width, int height, int tile) {
    if (width < 1 || height < 1 || tile < 1) return std::nullopt;
    return Grid{width, height, tile};
}

}  // namespace

std::optional<CodecBytes> packColumns(CodecView records, int width, int height, int tile) {
    const auto grid = makeGrid(width, height, tile);
    if (!grid) return std::nullopt;
    Splitter split(records, *grid);
    while (split.more())
        if (!record(split, *grid)) return std::nullopt;
    return split.finish();
}

std::optional<CodecBytes> unpackColumns(CodecView body, int width, int height, int tile) {
    const auto grid = makeGrid(width, height, tile);
    if (!grid) return std::nullopt;
    Reader head(body);
    const auto version = head.u8();
    const auto mask = head.u16();
    if (!version || *version != 1 || !mask) return std::nullopt;
    std::array<std::int64_t, kColumns> sizes{};
    for (int i = 0; i < kColumns; ++i) {
        if (!(*mask & (1u << i))) continue;
        const auto size = head.varint();
        if (!size) return std::nullopt;
        sizes[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(*size);
    }
    std::array<Reader, kColumns> columns;
    for (int i = 0; i < kColumns; ++i) {
        const auto bytes = head.slice(sizes[static_cast<std::size_t>(i)]);
        if (!bytes) return std::nullopt;
        columns[static_cast<std::size_t>(i)] = Reader(*bytes);
    }
    if (!head.atEnd()) return std::nullopt;

    CodecBytes out;
    out.reserve(body.size() + 3 * columns[opBytes].bytes.size() + 64);
    Joiner join(columns, *grid, out);
    while (join.more())
        if (!record(join, *grid)) return std::nullopt;
    if (!join.allUsed()) return std::nullopt;
    return out;
}

}  // namespace kn
