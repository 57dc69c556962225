#pragma once
// Compression of byte buffers and streams: raw DEFLATE and zlib (zlib), zstd (libzstd), LZMA in the xz
// container (liblzma).
//
// Every decoder takes a limit on the bytes it may produce. Input that would decode to more than the limit
// is an error (code `outputTooLarge`), never a truncated success, and the decoder never holds more than
// the limit (plus one byte) of output: a peer cannot make us allocate more than the caller allowed.
// Output of exactly the limit succeeds. Corrupt or truncated input, and bytes left over after the end
// of the compressed data, are errors (code `corruptInput`).
//
// Nothing here logs, throws or keeps global state; each object belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/base/error.h"

namespace kn::compress {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Error::domain of every failure reported here.
inline constexpr const char* kErrorDomain = "compress";

// Error::code of the failures.
enum ErrorCode : int {
    corruptInput = 1,    // not valid compressed data, cut short, or followed by stray bytes
    outputTooLarge = 2,  // the data decodes to more than the caller's limit
    libraryFailure = 3,  // the library could not start or ran out of memory
    streamBroken = 4,    // a streaming object failed earlier and has not been reset since
    windowTooLarge = 5,  // a zstd frame asks for a larger history window than the decoder allows
};

// zlib's own default level (6).
inline constexpr int kDeflateDefaultLevel = -1;
// The level the senders use when they do not choose one.
inline constexpr int kZstdDefaultLevel = 3;
// The largest zstd window (as a power of two) a decoder accepts unless its user sets a smaller one:
// zstd's own default limit, 128 MiB.
inline constexpr int kZstdDefaultWindowLogMax = 27;

// --- One-shot ---

// Raw DEFLATE (RFC 1951): no header, no checksum.
Result<Bytes> deflateRaw(ByteView input, int level = kDeflateDefaultLevel);
Result<Bytes> inflateRaw(ByteView input, std::size_t limit);

// zlib format (RFC 1950): DEFLATE with a two-byte header and an Adler-32 trailer.
Result<Bytes> zlibCompress(ByteView input, int level = kDeflateDefaultLevel);
Result<Bytes> zlibDecompress(ByteView input, std::size_t limit);

// One zstd frame with its content size.
Result<Bytes> zstdCompress(ByteView input, int level = kZstdDefaultLevel);
// Decodes one frame or several concatenated frames (with or without a content size) and answers
// their contents one after the other. Skippable frames are passed over; empty input is corrupt. Besides
// the output limit, memory is bounded by zstd's own window limit (128 MiB).
Result<Bytes> zstdDecompress(ByteView input, std::size_t limit);

// LZMA as the xz container: one xz stream, LZMA2 at preset 6, CRC64 check. The decoder takes any
// integrity check (none, CRC32, CRC64, SHA-256), verifies it, and needs at most kLzmaMemoryLimit of
// working memory besides the output (presets 0 to 9 all fit).
inline constexpr std::uint64_t kLzmaMemoryLimit = 128ull << 20;
Result<Bytes> lzmaCompress(ByteView input);
Result<Bytes> lzmaDecompress(ByteView input, std::size_t limit);

// --- Streaming ---

enum class Framing { raw, zlib };

// How far a streaming compressor pushes its output out at the end of a call.
enum class Flush {
    none,  // keep what it holds back for better compression
    sync,  // everything given so far can be decoded by the peer from the bytes answered so far
    end,   // ends the stream (DEFLATE) or the frame (zstd); the stream takes no more input afterwards
           // (zstd: the next call starts a new frame)
};

// A DEFLATE stream over many chunks: the peer's InflateStream with the same framing decodes it.
class DeflateStream {
public:
    explicit DeflateStream(Framing framing, int level = kDeflateDefaultLevel);
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    // Compresses the chunk and answers the bytes to send now. With Flush::sync the answer ends with
    // the empty stored block (00 00 FF FF) that lets the peer decode everything so far.
    // After Flush::end, or after a failure, every call fails.
    Result<Bytes> compress(ByteView chunk, Flush flush);

private:
    struct State;
    std::unique_ptr<State> state_;
};

class InflateStream {
public:
    explicit InflateStream(Framing framing);
    ~InflateStream();
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    // Decodes the whole chunk and answers what it yields; more than `limit` bytes from this one call is
    // an error. Bytes after the end of the stream are corrupt input. After a failure every call fails.
    Result<Bytes> decompress(ByteView chunk, std::size_t limit);
    // True once the stream's end (and, for zlib, its checksum) has been read.
    bool finished() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A zstd stream that stays open across messages: each message is compressed with Flush::sync, so that
// the receiver can decode it as soon as it arrives, while later messages still refer to earlier ones.
class ZstdCompressStream {
public:
    // windowLog 0 leaves zstd's choice for the level. Long-distance matching finds repeats across the
    // whole window (a page scrolled back into view megabytes later).
    explicit ZstdCompressStream(int level = kZstdDefaultLevel, int windowLog = 0, bool longDistance = false);
    ~ZstdCompressStream();
    ZstdCompressStream(const ZstdCompressStream&) = delete;
    ZstdCompressStream& operator=(const ZstdCompressStream&) = delete;

    // Compresses the whole chunk and answers all the bytes that the flush mode releases.
    Result<Bytes> compress(ByteView chunk, Flush flush);
    // Starts a new session (a new frame that refers to nothing before it); level and window are kept.
    // Clears an earlier compression failure (a setting that zstd refused at construction stays one).
    void reset();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The decoder keeps the history window that each frame's header asks for, so a frame header alone can
// make it allocate 2^windowLogMax bytes. Each user therefore passes the largest window its sender
// produces (the sender's windowLog); a frame that asks for more fails with `windowTooLarge`.
class ZstdDecompressStream {
public:
    // windowLogMax from 10 to 31; zstd refusing it makes every call fail with `libraryFailure`.
    explicit ZstdDecompressStream(int windowLogMax = kZstdDefaultWindowLogMax);
    ~ZstdDecompressStream();
    ZstdDecompressStream(const ZstdDecompressStream&) = delete;
    ZstdDecompressStream& operator=(const ZstdDecompressStream&) = delete;

    // Feeds the whole chunk and answers everything it decodes to; more than `limit` bytes from this one
    // call is an error. Frames may end and new ones begin within the stream. After a failure every call
    // fails until reset().
    Result<Bytes> decompress(ByteView chunk, std::size_t limit);
    // True when no frame is partly decoded: nothing fed yet, or the last frame fed has ended.
    bool atFrameEnd() const;
    // Forgets the current session, ready for the start of a new frame; the window limit is kept.
    // Clears an earlier failure (a setting that zstd refused at construction stays one).
    void reset();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kn::compress
