#pragma once
// The column layout of codec part bodies: a record stream split into fifteen columns of like fields
// (op bytes, tile steps, hashes, frame payloads, small fields, lengths, colours, palette indices and the
// data of each picture coder), so that the compressor after it sees runs of similar bytes. Lossless:
// unpackColumns gives back exactly the record stream that packColumns was given.
//
// The transformed body: version 1, a u16 presence mask (bit i for a non-empty column i < 15), the
// non-empty columns' lengths as LEB128 varints in rising order, then those columns back to back.

#include <optional>

#include "picture/codec/codec_bytes.h"

namespace kn {

// Splits a record stream for a picture of width x height in tiles of `tile` pixels; nothing (the caller
// sends the stream as it is) when the stream breaks a rule of the record layout or ends inside a record.
std::optional<CodecBytes> packColumns(CodecView records, int width, int height, int tile);

// Rebuilds the record stream; nothing when the body is not a valid transformed body for that geometry.
// Reads nothing outside the body, and the output grows only as records are rebuilt (at most a few
// bytes per body byte).
std::optional<CodecBytes> unpackColumns(CodecView body, int width, int height, int tile);

}  // namespace kn
