#pragma once
// The one codec between a session's control messages and the buffers that cross the data channels and
// our own link. A message is a JSON object whose type stands under "t"; it normally travels as its JSON
// text (binary flag off). Once the peer announced in its "limits" that it reads them, compact binary
// forms travel instead (binary flag on, integers little-endian):
//   0x10  deflated JSON text: 0x10, u32 text length (1 to 16,777,216), raw DEFLATE of the text.
//   0x11  terminal data: 0x11, kind (0 "term-out", 1 "term-in"), flags, tid length L, tid, payload.
//         flags 0: the terminal bytes; 1: u32 length then raw DEFLATE of them; 2 (6 = first of a new
//         stream): u32 sequence number then one chunk of the terminal packer's zstd stream.
//   1, 3  pointer move "mm": u32 n, u24 x, u24 y (100,000 units per 1.0), form 3 adds u8 "bm".
//   2     cursor position "cpos": flags (bit 0: "by" is "t"), s32 x, s32 y.
// The decoder reads every form, so one receiver handles all of them. Decoded terminal stream frames carry
// their chunk under "z" as a JSON binary value and their sequence number under "seq".
//
// Every failure answers nullopt; nothing throws or logs. What a peer can make the decoder allocate is
// bounded by the declared lengths, which are capped at 16,777,216 bytes.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/base/json.h"
#include "platform/compress/compress.h"

namespace kn::connect {

struct ChannelBuffer {
    compress::Bytes data;
    bool binary = false;  // off for JSON text, on for every compact form

    bool operator==(const ChannelBuffer&) const = default;
};

// Largest text or terminal payload a deflated form may declare.
inline constexpr std::uint32_t kMaxInflatedSize = 16'777'216;

// `compact` is the peer's "deflate" flag: with it, "term-out"/"term-in" messages take form 0x11 where
// they can, and JSON texts of 512 bytes or more take form 0x10 when that saves more than 10 %.
// nullopt when the message is not an object or cannot be serialised (it is then not sent).
std::optional<ChannelBuffer> encodeChannelMessage(const Json& message, bool compact);

// Form 0x11 with a terminal stream chunk ("term-out" only). The caller checks the message beforehand;
// nullopt only when the tid is longer than 255 bytes and so cannot be framed.
std::optional<ChannelBuffer> encodeTerminalStreamFrame(std::string_view tid, compress::ByteView chunk,
                                                       std::uint32_t sequence, bool starts);

// Forms 1 and 3 for "mm", form 2 for "cpos"; nullopt for anything that would not come back exactly
// (the sender then sends the JSON text).
std::optional<ChannelBuffer> encodeCompactInput(const Json& message);

// nullopt for a buffer that no form accepts; its caller ignores it.
std::optional<Json> decodeChannelMessage(const ChannelBuffer& buffer);

}  // namespace kn::connect
