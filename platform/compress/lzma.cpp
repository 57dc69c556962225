// LZMA pictures and buffers travel as one xz stream (LZMA2, preset 6, CRC64), on liblzma.

#include <lzma.h>

#include <cstdint>
#include <string>

#include "platform/compress/compress.h"
#include "platform/compress/output_sink.h"

namespace kn::compress {

using detail::fail;

namespace {

constexpr std::uint32_t kPreset = 6;

}  // namespace

Result<Bytes> lzmaCompress(ByteView input) {
    Bytes out(lzma_stream_buffer_bound(input.size()));
    std::size_t written = 0;
    const lzma_ret ret = lzma_easy_buffer_encode(kPreset, LZMA_CHECK_CRC64, nullptr, input.data(), input.size(),
                                                 out.data(), &written, out.size());
    if (ret != LZMA_OK) return fail(libraryFailure, "LZMA compression failed (liblzma " + std::to_string(ret) + ")");
    out.resize(written);
    return out;
}

Result<Bytes> lzmaDecompress(ByteView input, std::size_t limit) {
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&strm, kLzmaMemoryLimit, 0) != LZMA_OK)
        return fail(libraryFailure, "cannot start an LZMA decoder");
    struct End {
        lzma_stream* s;
        ~End() { lzma_end(s); }
    } end{&strm};

    const std::size_t guess = input.size() < SIZE_MAX / 4 ? input.size() * 4 : input.size();
    detail::OutputSink sink(limit, guess);
    strm.next_in = input.data();
    strm.avail_in = input.size();
    for (;;) {
        const auto room = sink.room();
        if (room.empty()) return detail::tooLarge(limit);
        strm.next_out = room.data();
        strm.avail_out = room.size();
        // LZMA_FINISH: all the input is here, so running out of it means the data is cut short.
        const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
        sink.produced(room.size() - strm.avail_out);
        if (sink.overLimit()) return detail::tooLarge(limit);
        switch (ret) {
        case LZMA_STREAM_END:
            if (strm.avail_in > 0) return fail(corruptInput, "bytes after the end of the xz stream");
            return sink.take();
        case LZMA_OK:
            if (strm.avail_in == 0 && strm.avail_out > 0) return fail(corruptInput, "the xz data is cut short");
            break;  // the output filled up: go round with more room
        case LZMA_BUF_ERROR:
            return fail(corruptInput, "the xz data is cut short");
        case LZMA_MEMLIMIT_ERROR:
            return fail(corruptInput, "the xz data needs more decoder memory than allowed");
        case LZMA_MEM_ERROR:
            return fail(libraryFailure, "the LZMA decoder ran out of memory");
        default:  // LZMA_FORMAT_ERROR, LZMA_OPTIONS_ERROR, LZMA_DATA_ERROR and the like
            return fail(corruptInput, "corrupt xz data (liblzma " + std::to_string(ret) + ")");
        }
    }
}

}  // namespace kn::compress
