// zstd one-shot and streaming, on libzstd. Decoding always goes through the streaming decoder: it
// handles frames without a content size and frames one after another, and lets the output limit be
// enforced as the bytes come out.

#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <optional>

#include "platform/compress/compress.h"
#include "platform/compress/output_sink.h"

namespace kn::compress {

using detail::fail;

namespace {

std::string zstdMessage(std::size_t code) { return ZSTD_getErrorName(code); }

}  // namespace

// --- ZstdCompressStream ---

struct ZstdCompressStream::State {
    ZSTD_CCtx* cctx = nullptr;
    std::optional<Error> failed;
};

ZstdCompressStream::ZstdCompressStream(int level, int windowLog, bool longDistance) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.cctx = ZSTD_createCCtx();
    if (s.cctx == nullptr) {
        s.failed = fail(libraryFailure, "cannot make a zstd compression context").error();
        return;
    }
    std::size_t ret = ZSTD_CCtx_setParameter(s.cctx, ZSTD_c_compressionLevel, level);
    if (!ZSTD_isError(ret) && windowLog != 0) ret = ZSTD_CCtx_setParameter(s.cctx, ZSTD_c_windowLog, windowLog);
    if (!ZSTD_isError(ret) && longDistance) ret = ZSTD_CCtx_setParameter(s.cctx, ZSTD_c_enableLongDistanceMatching, 1);
    if (ZSTD_isError(ret)) s.failed = fail(libraryFailure, "zstd refused a setting: " + zstdMessage(ret)).error();
}

ZstdCompressStream::~ZstdCompressStream() { ZSTD_freeCCtx(state_->cctx); }

void ZstdCompressStream::reset() {
    State& s = *state_;
    if (s.cctx == nullptr) return;
    ZSTD_CCtx_reset(s.cctx, ZSTD_reset_session_only);
    // A failed setting is not cleared by a session reset: the stream stays unusable then.
    if (s.failed && s.failed->code == streamBroken) s.failed.reset();
}

Result<Bytes> ZstdCompressStream::compress(ByteView chunk, Flush flush) {
    State& s = *state_;
    if (s.failed) return std::unexpected(*s.failed);
    const ZSTD_EndDirective mode = flush == Flush::end ? ZSTD_e_end : flush == Flush::sync ? ZSTD_e_flush : ZSTD_e_continue;

    // Room for the worst case of this chunk plus a block header and a frame header and epilogue; the
    // loop grows it in the rare case that buffered earlier input adds more.
    Bytes out(ZSTD_compressBound(chunk.size()) + 64);
    std::size_t written = 0;
    ZSTD_inBuffer in{chunk.data(), chunk.size(), 0};
    for (;;) {
        if (written == out.size()) out.resize(out.size() * 2);
        ZSTD_outBuffer ob{out.data(), out.size(), written};
        const std::size_t left = ZSTD_compressStream2(s.cctx, &ob, &in, mode);
        written = ob.pos;
        if (ZSTD_isError(left)) {
            s.failed = fail(streamBroken, "zstd compression failed: " + zstdMessage(left)).error();
            return std::unexpected(*s.failed);
        }
        const bool taken = in.pos == in.size;
        if (mode == ZSTD_e_continue ? taken : (taken && left == 0)) break;
    }
    out.resize(written);
    return out;
}

// --- ZstdDecompressStream ---

struct ZstdDecompressStream::State {
    ZSTD_DCtx* dctx = nullptr;
    int windowLogMax = kZstdDefaultWindowLogMax;
    bool atFrameEnd = true;  // no frame begun, or the last one decoded to its end
    std::optional<Error> failed;
};

ZstdDecompressStream::ZstdDecompressStream(int windowLogMax) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.windowLogMax = windowLogMax;
    s.dctx = ZSTD_createDCtx();
    if (s.dctx == nullptr) {
        s.failed = fail(libraryFailure, "cannot make a zstd decompression context").error();
        return;
    }
    // A session reset keeps this parameter, so it holds for every frame the stream ever sees.
    const std::size_t ret = ZSTD_DCtx_setParameter(s.dctx, ZSTD_d_windowLogMax, windowLogMax);
    if (ZSTD_isError(ret)) s.failed = fail(libraryFailure, "zstd refused a setting: " + zstdMessage(ret)).error();
}

ZstdDecompressStream::~ZstdDecompressStream() { ZSTD_freeDCtx(state_->dctx); }

bool ZstdDecompressStream::atFrameEnd() const { return state_->atFrameEnd; }

void ZstdDecompressStream::reset() {
    State& s = *state_;
    if (s.dctx == nullptr) return;
    ZSTD_DCtx_reset(s.dctx, ZSTD_reset_session_only);
    s.atFrameEnd = true;
    // A setting that zstd refused at construction stays a failure.
    if (!s.failed || s.failed->code != libraryFailure) s.failed.reset();
}

Result<Bytes> ZstdDecompressStream::decompress(ByteView chunk, std::size_t limit) {
    State& s = *state_;
    if (s.failed) return std::unexpected(*s.failed);
    auto broken = [&](std::unexpected<Error> error) {
        s.failed = error.error();
        return error;
    };
    // Nothing in, nothing out: the loop below leaves no output held back in the decoder. zstd itself
    // would count the call as one without progress and fail the stream after 16 of them in a row, and a
    // sender's flush with nothing new to say is an empty message.
    if (chunk.empty()) return Bytes{};

    // The first frame's declared size, when there is one, is only a hint: the sink still stops at the limit.
    const unsigned long long declared = ZSTD_getFrameContentSize(chunk.data(), chunk.size());
    const std::size_t guess = declared < ZSTD_CONTENTSIZE_ERROR && declared < SIZE_MAX
                                  ? static_cast<std::size_t>(declared) + 1  // + 1: no second call to probe
                                  : chunk.size() * 4;
    detail::OutputSink sink(limit, guess);
    ZSTD_inBuffer in{chunk.data(), chunk.size(), 0};
    for (;;) {
        const auto room = sink.room();
        if (room.empty()) return broken(detail::tooLarge(limit));
        ZSTD_outBuffer out{room.data(), room.size(), 0};
        const std::size_t inBefore = in.pos;
        const std::size_t hint = ZSTD_decompressStream(s.dctx, &out, &in);
        sink.produced(out.pos);
        if (ZSTD_isError(hint)) {
            if (ZSTD_getErrorCode(hint) == ZSTD_error_frameParameter_windowTooLarge)
                return broken(fail(windowTooLarge, "the zstd frame asks for a window larger than " +
                                                       std::to_string(1ull << s.windowLogMax) + " bytes"));
            return broken(fail(corruptInput, "corrupt zstd data: " + zstdMessage(hint)));
        }
        if (sink.overLimit()) return broken(detail::tooLarge(limit));
        // A call without input or output (probing for more after a full buffer) says nothing about
        // frames: at a frame's end zstd then asks for the next frame's header.
        if (out.pos > 0 || in.pos > inBefore) s.atFrameEnd = hint == 0;
        // With input all taken and room left over, the decoder holds nothing more back.
        if (in.pos == in.size && out.pos < out.size) break;
        if (out.pos == 0 && in.pos == inBefore)
            return broken(fail(corruptInput, "the zstd decoder makes no progress"));
    }
    return sink.take();
}

// --- One-shot ---

Result<Bytes> zstdCompress(ByteView input, int level) {
    Bytes out(ZSTD_compressBound(input.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), input.data(), input.size(), level);
    if (ZSTD_isError(n)) return fail(libraryFailure, "zstd compression failed: " + zstdMessage(n));
    out.resize(n);
    return out;
}

Result<Bytes> zstdDecompress(ByteView input, std::size_t limit) {
    if (input.empty()) return fail(corruptInput, "no zstd frame");
    ZstdDecompressStream stream;
    auto out = stream.decompress(input, limit);
    if (out && !stream.atFrameEnd()) return fail(corruptInput, "the zstd data is cut short");
    return out;
}

}  // namespace kn::compress
