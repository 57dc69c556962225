#include "picture/codec/codec_parts.h"

#include <algorithm>

namespace kn::ScreenCodec {

CodecBytes setupMessage(const Setup& setup) {
    CodecBytes out;
    out.reserve(18 + setup.icc.size());
    out.push_back(static_cast<std::uint8_t>(MessageKind::setup));
    out.push_back(setup.generation);
    appendUInt16LE(setup.width, out);
    appendUInt16LE(setup.height, out);
    appendUInt16LE(setup.tile, out);
    appendUInt32LE(setup.cacheSlots, out);
    out.push_back(setup.reduction);
    appendUInt32LE(static_cast<std::uint32_t>(setup.icc.size()), out);
    out.insert(out.end(), setup.icc.begin(), setup.icc.end());
    out.push_back(setup.scrollBack ? 1 : 0);
    return out;
}

std::expected<Setup, SetupRefused> readSetup(CodecView message) {
    Reader r{message};
    auto kind = r.u8(), generation = r.u8();
    if (!generation || *kind != static_cast<std::uint8_t>(MessageKind::setup)) {
        return std::unexpected(SetupRefused{});
    }
    auto width = r.u16(), height = r.u16(), tile = r.u16();
    auto slots = r.u32();
    if (!width || !height || !tile || !slots || *width == 0 || *height == 0 || *tile == 0) {
        return std::unexpected(SetupRefused{});
    }
    const Grid grid{*width, *height, *tile};
    if (*tile != kTileSize || *width > kMaxPictureSide || *height > kMaxPictureSide || grid.tiles() > kMaxGridTiles) {
        return std::unexpected(SetupRefused{"Kestrelon viewer: codec picture of " + std::to_string(*width) + " x " +
                                            std::to_string(*height) + " with tiles of " + std::to_string(*tile) +
                                            " passed over"});
    }
    Setup setup;
    setup.generation = *generation;
    setup.width = *width;
    setup.height = *height;
    setup.tile = *tile;
    setup.cacheSlots = *slots;
    setup.reduction = r.u8().value_or(0);
    if (auto iccLength = r.u32(); iccLength && *iccLength > 0) {
        // A profile longer than what is left is not taken; only its length bytes are consumed.
        if (auto icc = r.slice(*iccLength)) {
            setup.icc.assign(icc->begin(), icc->end());
        }
    }
    setup.scrollBack = (r.u8().value_or(0) & 1) != 0;
    return setup;
}

std::optional<PartHeader> readPartHeader(CodecView message) {
    Reader r{message};
    auto kind = r.u8(), generation = r.u8();
    auto frame = r.u32();
    auto flags = r.u8();
    auto rawLength = r.u32();
    if (!kind || !generation || !frame || !flags || !rawLength ||
        *kind != static_cast<std::uint8_t>(MessageKind::part)) {
        return std::nullopt;
    }
    return PartHeader{*generation, *frame, *flags, *rawLength, message.subspan(static_cast<std::size_t>(r.at))};
}

namespace {

// zstd when asked and it shrinks the bytes, else the bytes stored.
Packed packPlain(CodecView bytes, bool zstd, std::uint8_t extra) {
    if (zstd) {
        if (auto packed = zstdPack(bytes)) {
            return {std::move(*packed), static_cast<std::uint32_t>(bytes.size()),
                    static_cast<std::uint8_t>(kFlagZstd | extra)};
        }
    }
    return {CodecBytes(bytes.begin(), bytes.end()), static_cast<std::uint32_t>(bytes.size()),
            static_cast<std::uint8_t>(kFlagStored | extra)};
}

}  // namespace

Packed packBody(CodecView body, const ColumnTransform& columns, bool zstd) {
    if (columns) {
        if (auto transformed = columns(body)) {
            Packed packed = packPlain(*transformed, zstd, kFlagColumns);
            if (body.size() < kColumnsTryPlainBelow) {
                Packed plain = packPlain(body, zstd, 0);
                if (plain.bytes.size() <= packed.bytes.size()) {
                    return plain;
                }
            }
            return packed;
        }
    }
    return packPlain(body, zstd, 0);
}

std::optional<CodecBytes> unpackBody(CodecView batch, std::uint8_t flags, ZstdUnstream* unstream,
                                     std::uint32_t rawLength) {
    if (flags & kFlagStream) {
        if (!unstream) {
            return std::nullopt;
        }
        return unstream->unpack(batch, rawLength);
    }
    if (rawLength == 0 || (flags & kFlagStored)) {
        return CodecBytes(batch.begin(), batch.end());
    }
    if (rawLength > kMaxRawLength) {
        return std::nullopt;
    }
    if (flags & kFlagZstd) {
        return zstdUnpack(batch, rawLength);
    }
    // No compression bit: the form this program never writes (see packBody).
    return std::nullopt;
}

std::vector<CodecBytes> cutPart(const Packed& packed, std::uint8_t generation, std::uint32_t frame, bool last,
                                std::size_t messageBytes) {
    messageBytes = std::max<std::size_t>(messageBytes, 1);
    std::vector<CodecBytes> messages;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(messageBytes, packed.bytes.size() - at);
        const bool final = at + n == packed.bytes.size();
        const std::uint8_t flags =
            final ? static_cast<std::uint8_t>(packed.flags | (last ? kFlagComplete : 0))
                  : static_cast<std::uint8_t>((packed.flags & 0xF6) | kFlagMore);
        CodecBytes message;
        message.reserve(kPartHeaderBytes + n);
        message.push_back(static_cast<std::uint8_t>(MessageKind::part));
        message.push_back(generation);
        appendUInt32LE(frame, message);
        message.push_back(flags);
        appendUInt32LE(packed.rawCount, message);
        message.insert(message.end(), packed.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       packed.bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
        messages.push_back(std::move(message));
        at += n;
    } while (at < packed.bytes.size());
    return messages;
}

PartGatherer::Outcome PartGatherer::take(const PartHeader& part) {
    const std::pair<std::uint8_t, std::uint32_t> of{part.generation, part.frame};
    if (joined_) {  // the previous batch was handed out
        slices_.clear();
        joined_ = false;
    }
    if (slicesOf_ && *slicesOf_ != of) {
        clear();
    }
    if (slices_.size() + part.body.size() > maxBytes_) {
        clear();
        return Outcome::damaged;
    }
    if (part.flags & kFlagMore) {
        slices_.insert(slices_.end(), part.body.begin(), part.body.end());
        slicesOf_ = of;
        return Outcome::gathering;
    }
    if (slices_.empty()) {
        single_ = part.body;
    } else {
        slices_.insert(slices_.end(), part.body.begin(), part.body.end());
        joined_ = true;
    }
    slicesOf_.reset();
    return Outcome::batch;
}

void PartGatherer::clear() {
    slices_.clear();
    slices_.shrink_to_fit();
    slicesOf_.reset();
    joined_ = false;
    single_ = {};
}

}  // namespace kn::ScreenCodec
