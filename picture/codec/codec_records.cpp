#include "picture/codec/codec_records.h"

#include <algorithm>

namespace kn::ScreenCodec {

bool isFrameOp(Op op) {
    switch (op) {
        case Op::scroll:
        case Op::move:
        case Op::keep:
        case Op::intraImage:
        case Op::recall:
            return true;
        default:
            return false;
    }
}

bool isContentOp(Op op) {
    switch (op) {
        case Op::solid:
        case Op::palette:
        case Op::jpeg:
        case Op::webp:
        case Op::qoi:
        case Op::half:
            return true;
        default:
            return false;
    }
}

std::optional<Op> opFromByte(std::uint8_t opByte) {
    const std::uint8_t op = opByte & kOpMask;
    if (op >= kOpCount) {
        return std::nullopt;
    }
    return static_cast<Op>(op);
}

std::uint8_t intraKindToWire(IntraKind kind) {
    switch (kind) {
        case IntraKind::hevc:
            return 1;
        case IntraKind::h264:
            return 2;
        case IntraKind::lzma:
            return 3;
    }
    return 0;
}

std::optional<IntraKind> intraKindFromWire(std::uint8_t byte) {
    switch (byte) {
        case 1:
            return IntraKind::hevc;
        case 2:
            return IntraKind::h264;
        case 3:
            return IntraKind::lzma;
        default:
            return std::nullopt;
    }
}

Rect Grid::tileRect(std::int64_t index) const {
    const std::int64_t c = cols();
    const std::int64_t x = (index % c) * tile, y = (index / c) * tile;
    return {x, y, std::min(tile, width - x), std::min(tile, height - y)};
}

namespace {

// Every field read: a short read early on can be followed by a shorter read that still fits.
template <class... T>
bool all(const std::optional<T>&... fields) {
    return (fields.has_value() && ...);
}

// Reads a content from the start of its coding byte or the current position and hands back the range
// from where it started.
std::optional<CodecView> contentFrom(Reader& reader, std::int64_t start, std::int64_t end) {
    return reader.bytes.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

std::optional<std::pair<Op, CodecView>> codedContent(Reader& reader, std::int64_t w, std::int64_t h) {
    auto coding = reader.u8();
    if (!coding) {
        return std::nullopt;
    }
    auto op = opFromByte(*coding);
    // The coding byte is the op itself: modifier bits make it another value, which is not a coding.
    if (!op || *coding != static_cast<std::uint8_t>(*op) || !isContentOp(*op)) {
        return std::nullopt;
    }
    auto bytes = readTileContent(*op, reader, w, h);
    if (!bytes) {
        return std::nullopt;
    }
    return std::pair{*op, *bytes};
}

std::optional<Record> readFrameRecord(Op op, Reader& r, const Grid& grid) {
    switch (op) {
        case Op::scroll: {
            auto x = r.u16(), w = r.u16(), srcY = r.u16(), dstY = r.u16(), h = r.u16();
            if (!all(x, w, srcY, dstY, h) || *w < 1 || *h < 1 || *x + *w > grid.width || *srcY + *h > grid.height ||
                *dstY + *h > grid.height) {
                return std::nullopt;
            }
            return ScrollRecord{*x, *w, *srcY, *dstY, *h};
        }
        case Op::move: {
            auto srcX = r.u16(), srcY = r.u16(), w = r.u16(), h = r.u16(), dstX = r.u16(), dstY = r.u16();
            if (!all(srcX, srcY, w, h, dstX, dstY) || *w < 1 || *h < 1 || *srcX + *w > grid.width || *dstX + *w > grid.width ||
                *srcY + *h > grid.height || *dstY + *h > grid.height) {
                return std::nullopt;
            }
            return MoveRecord{*srcX, *srcY, *dstX, *dstY, *w, *h};
        }
        case Op::keep: {
            auto count = r.u16();
            if (!count || r.remaining() < 2 * static_cast<std::int64_t>(*count)) {
                return std::nullopt;
            }
            KeepRecord keep;
            keep.tiles.reserve(*count);
            for (unsigned i = 0; i < *count; ++i) {
                const std::int64_t tile = *r.u16();
                if (!grid.validTile(tile)) {
                    return std::nullopt;
                }
                keep.tiles.push_back(tile);
            }
            return keep;
        }
        case Op::intraImage: {
            auto kindByte = r.u8();
            auto x = r.u16(), y = r.u16(), w = r.u16(), h = r.u16(), tiles = r.u16();
            auto nal = r.u8(), setCount = r.u8();
            if (!all(kindByte, x, y, w, h, tiles, nal, setCount)) {
                return std::nullopt;
            }
            auto kind = intraKindFromWire(*kindByte);
            if (!kind || *w < 1 || *h < 1 || *x + *w > grid.width || *y + *h > grid.height) {
                return std::nullopt;
            }
            IntraImageRecord record{IntraPicture{*kind, *x, *y, *w, *h, *nal, {}, {}}, *tiles};
            for (unsigned i = 0; i < *setCount; ++i) {
                auto length = r.u16();
                if (!length) {
                    return std::nullopt;
                }
                auto set = r.slice(*length);
                if (!set) {
                    return std::nullopt;
                }
                record.picture.sets.push_back(*set);
            }
            auto sampleLength = r.u32();
            if (!sampleLength) {
                return std::nullopt;
            }
            auto sample = r.slice(*sampleLength);
            if (!sample) {
                return std::nullopt;
            }
            record.picture.sample = *sample;
            return record;
        }
        case Op::recall: {
            auto groupCount = r.u16();
            if (!groupCount) {
                return std::nullopt;
            }
            RecallRecord recall;
            for (unsigned g = 0; g < *groupCount; ++g) {
                auto first = r.u16(), last = r.u16(), runCount = r.u16();
                if (!all(first, last, runCount) || *first > *last || *last >= grid.cols() ||
                    r.remaining() < 4 * static_cast<std::int64_t>(*runCount)) {
                    return std::nullopt;
                }
                RecallGroup group{*first, *last, {}};
                group.runs.reserve(*runCount);
                for (unsigned i = 0; i < *runCount; ++i) {
                    const std::int64_t start = *r.u16(), count = *r.u16();
                    if (count < 1) {
                        return std::nullopt;
                    }
                    group.runs.push_back({start, count});
                }
                recall.groups.push_back(std::move(group));
            }
            return recall;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<CodecView> readTileContent(Op coding, Reader& reader, std::int64_t w, std::int64_t h) {
    Reader r = reader;  // nothing moves unless the whole content is there
    const std::int64_t start = r.at;
    switch (coding) {
        case Op::solid:
            if (!r.slice(3)) {
                return std::nullopt;
            }
            break;
        case Op::palette: {
            auto n1 = r.u8();
            if (!n1 || !r.slice(3 * (static_cast<std::int64_t>(*n1) + 1))) {
                return std::nullopt;
            }
            auto bits = r.u8();
            if (!bits || (*bits != 1 && *bits != 2 && *bits != 4 && *bits != 8)) {
                return std::nullopt;
            }
            if (w < 0 || h < 0 || !r.slice((w * *bits + 7) / 8 * h)) {
                return std::nullopt;
            }
            break;
        }
        case Op::jpeg:
        case Op::webp:
        case Op::qoi:
        case Op::half: {
            auto length = r.u32();
            if (!length || !r.slice(*length)) {
                return std::nullopt;
            }
            break;
        }
        default:
            return std::nullopt;
    }
    auto view = contentFrom(r, start, r.at);
    reader = r;
    return view;
}

std::optional<Record> readRecord(Reader& reader, const Grid& grid) {
    Reader r = reader;
    auto tileField = r.u16();
    auto opByteRead = r.u8();
    if (!tileField || !opByteRead) {
        return std::nullopt;
    }
    auto op = opFromByte(*opByteRead);
    if (!op) {
        return std::nullopt;
    }
    const std::uint8_t keep = *opByteRead & (kKeepBit | kFineBit);
    std::optional<Record> record;
    if (isFrameOp(*op)) {
        if (*tileField != kFrameTile) {
            return std::nullopt;
        }
        record = readFrameRecord(*op, r, grid);
    } else {
        auto hash = r.u64();
        const std::int64_t tile = *tileField;
        if (!hash || !grid.validTile(tile)) {
            return std::nullopt;
        }
        const Rect rect = grid.tileRect(tile);
        switch (*op) {
            case Op::cached:
                record = CachedRecord{tile, *hash};
                break;
            case Op::intra:
                record = IntraRecord{tile, *hash};
                break;
            case Op::stored:
                record = StoredRecord{tile, *hash, (*opByteRead & kFineBit) != 0};
                break;
            case Op::intraExact:
                record = IntraExactRecord{tile, *hash, keep};
                break;
            case Op::patch: {
                auto x = r.u8(), y = r.u8(), w1 = r.u8(), h1 = r.u8();
                if (!all(x, y, w1, h1)) {
                    return std::nullopt;
                }
                const std::int64_t w = *w1 + 1, h = *h1 + 1;
                if (*x + w > rect.w || *y + h > rect.h) {
                    return std::nullopt;
                }
                auto content = codedContent(r, w, h);
                if (!content) {
                    return std::nullopt;
                }
                record = PatchRecord{tile, *hash, *x, *y, w, h, content->first, content->second, keep};
                break;
            }
            case Op::refine: {
                auto content = codedContent(r, rect.w, rect.h);
                if (!content) {
                    return std::nullopt;
                }
                record = RefineRecord{tile, *hash, content->first, content->second, keep};
                break;
            }
            case Op::quarters: {
                if (rect.w != grid.tile || rect.h != grid.tile) {
                    return std::nullopt;
                }
                auto mask = r.u8();
                if (!mask) {
                    return std::nullopt;
                }
                QuartersRecord quarters{tile, *hash, {}, keep};
                const std::int64_t half = grid.tile / 2;
                for (int q = 0; q < 4; ++q) {
                    QuarterPart& part = quarters.parts[static_cast<std::size_t>(q)];
                    part.code = static_cast<std::uint8_t>((*mask >> (2 * q)) & 3);
                    if (part.code == 1) {
                        auto source = r.u64();
                        auto n = r.u8();
                        if (!source || !n || *n > 3) {
                            return std::nullopt;
                        }
                        part.tile = *source;
                        part.quarter = *n;
                    } else if (part.code == 2) {
                        auto content = codedContent(r, half, half);
                        if (!content) {
                            return std::nullopt;
                        }
                        part.op = content->first;
                        part.bytes = content->second;
                    } else if (part.code == 3) {
                        return std::nullopt;
                    }
                }
                record = quarters;
                break;
            }
            default: {  // the six content ops
                auto bytes = readTileContent(*op, r, rect.w, rect.h);
                if (!bytes) {
                    return std::nullopt;
                }
                record = ContentRecord{tile, *hash, *op, *bytes, keep};
                break;
            }
        }
    }
    if (record) {
        reader = r;
    }
    return record;
}

// --- Writers ---

void appendTileRecord(CodecBytes& body, std::uint16_t tile, std::uint8_t opByte, std::uint64_t hash) {
    appendUInt16LE(tile, body);
    body.push_back(opByte);
    appendUInt64LE(hash, body);
}

void markKeep(CodecBytes& body, std::size_t at, bool fine) {
    body[at + 2] = static_cast<std::uint8_t>(body[at + 2] | kKeepBit | (fine ? kFineBit : 0));
}

void appendSolidBody(CodecBytes& body, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    body.insert(body.end(), {b, g, r});
}

void appendPaletteBody(CodecBytes& body, CodecView colorsBGR, std::uint8_t bits, CodecView indexRows) {
    body.push_back(static_cast<std::uint8_t>(colorsBGR.size() / 3 - 1));
    body.insert(body.end(), colorsBGR.begin(), colorsBGR.end());
    body.push_back(bits);
    body.insert(body.end(), indexRows.begin(), indexRows.end());
}

void appendLengthPrefixedBody(CodecBytes& body, CodecView bytes) {
    appendUInt32LE(static_cast<std::uint32_t>(bytes.size()), body);
    body.insert(body.end(), bytes.begin(), bytes.end());
}

void appendPatchHead(CodecBytes& body, std::uint8_t x, std::uint8_t y, std::int64_t w, std::int64_t h, Op inner) {
    body.insert(body.end(), {x, y, static_cast<std::uint8_t>(w - 1), static_cast<std::uint8_t>(h - 1),
                             static_cast<std::uint8_t>(inner)});
}

namespace {

void appendFrameHeader(CodecBytes& body, Op op) {
    appendUInt16LE(kFrameTile, body);
    body.push_back(static_cast<std::uint8_t>(op));
}

}  // namespace

void appendScroll(CodecBytes& body, std::uint16_t x, std::uint16_t w, std::uint16_t srcY, std::uint16_t dstY,
                  std::uint16_t h) {
    appendFrameHeader(body, Op::scroll);
    for (std::uint16_t v : {x, w, srcY, dstY, h}) {
        appendUInt16LE(v, body);
    }
}

void appendMove(CodecBytes& body, std::uint16_t srcX, std::uint16_t srcY, std::uint16_t w, std::uint16_t h,
                std::uint16_t dstX, std::uint16_t dstY) {
    appendFrameHeader(body, Op::move);
    for (std::uint16_t v : {srcX, srcY, w, h, dstX, dstY}) {
        appendUInt16LE(v, body);
    }
}

void appendKeepList(CodecBytes& body, const std::vector<std::uint16_t>& tiles) {
    appendFrameHeader(body, Op::keep);
    appendUInt16LE(static_cast<std::uint16_t>(tiles.size()), body);
    for (std::uint16_t t : tiles) {
        appendUInt16LE(t, body);
    }
}

void appendIntraImage(CodecBytes& body, const IntraPicture& picture, std::uint16_t tiles) {
    appendFrameHeader(body, Op::intraImage);
    body.push_back(intraKindToWire(picture.kind));
    for (std::int64_t v : {picture.x, picture.y, picture.w, picture.h}) {
        appendUInt16LE(static_cast<std::uint16_t>(v), body);
    }
    appendUInt16LE(tiles, body);
    body.push_back(picture.nalLength);
    body.push_back(static_cast<std::uint8_t>(picture.sets.size()));
    for (CodecView set : picture.sets) {
        appendUInt16LE(static_cast<std::uint16_t>(set.size()), body);
        body.insert(body.end(), set.begin(), set.end());
    }
    appendLengthPrefixedBody(body, picture.sample);
}

void appendRecall(CodecBytes& body, const std::vector<RecallGroup>& groups) {
    appendFrameHeader(body, Op::recall);
    appendUInt16LE(static_cast<std::uint16_t>(groups.size()), body);
    for (const auto& g : groups) {
        appendUInt16LE(static_cast<std::uint16_t>(g.first), body);
        appendUInt16LE(static_cast<std::uint16_t>(g.last), body);
        appendUInt16LE(static_cast<std::uint16_t>(g.runs.size()), body);
        for (const auto& run : g.runs) {
            appendUInt16LE(static_cast<std::uint16_t>(run.first), body);
            appendUInt16LE(static_cast<std::uint16_t>(run.count), body);
        }
    }
}

}  // namespace kn::ScreenCodec
