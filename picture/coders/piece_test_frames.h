#pragma once
// Piece codec frames written by hand for tests.

#include <string_view>

#include "picture/codec/codec_bytes.h"
#include "picture/coders/piece_format.h"

namespace kn::piece {

// A frame written by hand, op by op.
struct Frame {
    CodecBytes bytes;
    Frame(int w, int h, std::uint8_t flags = kFrameFresh) {
        bytes = {1, flags};
        appendUInt16LE(std::uint16_t(w), bytes);
        appendUInt16LE(std::uint16_t(h), bytes);
    }
    Frame& u8(int v) { bytes.push_back(std::uint8_t(v)); return *this; }
    Frame& u16(int v) { appendUInt16LE(std::uint16_t(v), bytes); return *this; }
    Frame& u32(std::uint32_t v) { appendUInt32LE(v, bytes); return *this; }
    Frame& varint(std::uint64_t v) { appendVarint(v, bytes); return *this; }
    Frame& colour(std::uint32_t rgb) { return u8(rgb & 0xff).u8(rgb >> 8 & 0xff).u8(rgb >> 16 & 0xff); }
    Frame& rect(int x, int y, int w, int h) { return u16(x).u16(y).u16(w).u16(h); }
    Frame& raw(std::string_view s) { bytes.insert(bytes.end(), s.begin(), s.end()); return *this; }
    Frame& end() { return u8(0); }
};

}  // namespace kn::piece
