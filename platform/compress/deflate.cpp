// DEFLATE in its raw and zlib framings, on zlib. The one-shot calls are one-call streams.

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

#include "platform/compress/compress.h"
#include "platform/compress/output_sink.h"

namespace kn::compress {

using detail::fail;

namespace {

int windowBits(Framing framing) { return framing == Framing::raw ? -MAX_WBITS : MAX_WBITS; }

// zlib counts in uInt; inputs beyond 4 GiB are fed in pieces.
uInt pieceOf(std::size_t n) { return static_cast<uInt>(std::min<std::size_t>(n, UINT_MAX)); }

std::string zlibMessage(const z_stream& zs, int ret) {
    return zs.msg != nullptr ? std::string(zs.msg) : "zlib error " + std::to_string(ret);
}

// Hands zlib the next piece of the chunk once it has used up the previous one.
void feedNextPiece(z_stream& zs, ByteView chunk, std::size_t& fed) {
    if (zs.avail_in != 0 || fed >= chunk.size()) return;
    zs.next_in = const_cast<Bytef*>(chunk.data() + fed);
    zs.avail_in = pieceOf(chunk.size() - fed);
    fed += zs.avail_in;
}

}  // namespace

// --- DeflateStream ---

struct DeflateStream::State {
    z_stream zs{};
    bool ready = false;
    std::optional<Error> failed;
};

DeflateStream::DeflateStream(Framing framing, int level) : state_(std::make_unique<State>()) {
    const int ret = deflateInit2(&state_->zs, level, Z_DEFLATED, windowBits(framing), 8, Z_DEFAULT_STRATEGY);
    if (ret == Z_OK)
        state_->ready = true;
    else
        state_->failed = fail(libraryFailure, "cannot start DEFLATE at level " + std::to_string(level)).error();
}

DeflateStream::~DeflateStream() {
    if (state_->ready) deflateEnd(&state_->zs);
}

Result<Bytes> DeflateStream::compress(ByteView chunk, Flush flush) {
    State& s = *state_;
    if (s.failed) return std::unexpected(*s.failed);
    z_stream& zs = s.zs;
    const int mode = flush == Flush::end ? Z_FINISH : flush == Flush::sync ? Z_SYNC_FLUSH : Z_NO_FLUSH;

    Bytes out(deflateBound(&zs, pieceOf(chunk.size())) + 16);
    std::size_t written = 0;
    std::size_t fed = 0;
    zs.avail_in = 0;
    for (;;) {
        feedNextPiece(zs, chunk, fed);
        if (written == out.size()) out.resize(out.size() * 2);
        zs.next_out = out.data() + written;
        zs.avail_out = pieceOf(out.size() - written);
        const uInt room = zs.avail_out;
        // The flush applies once the last piece of input is in.
        const int ret = deflate(&zs, fed < chunk.size() ? Z_NO_FLUSH : mode);
        written += room - zs.avail_out;
        if (ret == Z_STREAM_ERROR) {
            s.failed = fail(streamBroken, "the DEFLATE stream is no longer usable").error();
            return std::unexpected(*s.failed);
        }
        if (mode == Z_FINISH) {
            if (ret == Z_STREAM_END) break;
        } else if (zs.avail_in == 0 && fed == chunk.size() && zs.avail_out > 0) {
            break;  // all taken, and a call with room to spare has released everything the mode asks for
        }
    }
    if (mode == Z_FINISH) s.failed = fail(streamBroken, "the DEFLATE stream has ended").error();
    out.resize(written);
    return out;
}

// --- InflateStream ---

struct InflateStream::State {
    z_stream zs{};
    bool ready = false;
    bool finished = false;
    std::optional<Error> failed;
};

InflateStream::InflateStream(Framing framing) : state_(std::make_unique<State>()) {
    if (inflateInit2(&state_->zs, windowBits(framing)) == Z_OK)
        state_->ready = true;
    else
        state_->failed = fail(libraryFailure, "cannot start a DEFLATE decoder").error();
}

InflateStream::~InflateStream() {
    if (state_->ready) inflateEnd(&state_->zs);
}

bool InflateStream::finished() const { return state_->finished; }

Result<Bytes> InflateStream::decompress(ByteView chunk, std::size_t limit) {
    State& s = *state_;
    if (s.failed) return std::unexpected(*s.failed);
    auto broken = [&](std::unexpected<Error> error) {
        s.failed = error.error();
        return error;
    };
    if (s.finished) {
        if (chunk.empty()) return Bytes{};
        return broken(fail(corruptInput, "bytes after the end of the DEFLATE stream"));
    }

    z_stream& zs = s.zs;
    const std::size_t guess = chunk.size() < SIZE_MAX / 4 ? chunk.size() * 4 : chunk.size();
    detail::OutputSink sink(limit, guess);
    std::size_t fed = 0;
    zs.avail_in = 0;
    for (;;) {
        feedNextPiece(zs, chunk, fed);
        const auto room = sink.room();
        if (room.empty()) return broken(detail::tooLarge(limit));
        zs.next_out = room.data();
        zs.avail_out = pieceOf(room.size());
        const uInt before = zs.avail_out;
        const int ret = inflate(&zs, Z_NO_FLUSH);
        sink.produced(before - zs.avail_out);
        if (sink.overLimit()) return broken(detail::tooLarge(limit));
        if (ret == Z_STREAM_END) {
            s.finished = true;
            if (zs.avail_in > 0 || fed < chunk.size())
                return broken(fail(corruptInput, "bytes after the end of the DEFLATE stream"));
            break;
        }
        if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR)
            return broken(fail(corruptInput, "corrupt DEFLATE data: " + zlibMessage(zs, ret)));
        if (ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR)
            return broken(fail(libraryFailure, "DEFLATE decoder failed: " + zlibMessage(zs, ret)));
        // Z_OK or Z_BUF_ERROR: stop once all input is in and the decoder had room left, so it holds
        // nothing back; otherwise go round with more room.
        if (zs.avail_in == 0 && fed == chunk.size() && zs.avail_out > 0) break;
    }
    return sink.take();
}

// --- One-shot ---

namespace {

Result<Bytes> compressWhole(Framing framing, ByteView input, int level) {
    DeflateStream stream(framing, level);
    return stream.compress(input, Flush::end);
}

Result<Bytes> decompressWhole(Framing framing, ByteView input, std::size_t limit) {
    InflateStream stream(framing);
    auto out = stream.decompress(input, limit);
    if (out && !stream.finished()) return fail(corruptInput, "the DEFLATE data is cut short");
    return out;
}

}  // namespace

Result<Bytes> deflateRaw(ByteView input, int level) { return compressWhole(Framing::raw, input, level); }
Result<Bytes> inflateRaw(ByteView input, std::size_t limit) { return decompressWhole(Framing::raw, input, limit); }
Result<Bytes> zlibCompress(ByteView input, int level) { return compressWhole(Framing::zlib, input, level); }
Result<Bytes> zlibDecompress(ByteView input, std::size_t limit) {
    return decompressWhole(Framing::zlib, input, limit);
}

}  // namespace kn::compress
