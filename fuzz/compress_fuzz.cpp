// Compressed data from peers and servers, through every decoder with the output limit its caller sets.
// First byte: the decoder (low three bits) and, with the second byte, the limit; the streaming decoders
// then take chunks: a length byte, then that many bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "platform/compress/compress.h"

using namespace kn;
using namespace kn::compress;

namespace {

void check(const Result<Bytes>& out, std::size_t limit) {
    if (out && out->size() > limit) fuzz::fail("a decoder answered more than its limit");
    if (!out && out.error().domain != kErrorDomain) fuzz::fail("a decoder failed outside its error domain");
}

template <typename Stream>
void feed(Stream& stream, fuzz::Input& input, std::size_t limit) {
    while (!input.empty()) {
        auto chunk = fuzz::bytesOf(input.take(input.byte()));
        auto out = stream.decompress(chunk, limit);
        check(out, limit);
        if (!out) {
            // After a failure every call fails (zstd: until reset).
            if (stream.decompress(chunk, limit)) fuzz::fail("a failed stream took more input");
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t first = input.byte();
    // Limits from 0 up to 16 MiB, small ones often, so that the limit's edge is reached.
    const std::size_t limit = (std::size_t{1} << ((first >> 3) % 25)) - 1 + input.byte();
    switch (first & 7) {
        case 0: check(inflateRaw(fuzz::bytesOf(input.rest()), limit), limit); break;
        case 1: check(zlibDecompress(fuzz::bytesOf(input.rest()), limit), limit); break;
        case 2: check(zstdDecompress(fuzz::bytesOf(input.rest()), limit), limit); break;
        case 3: check(lzmaDecompress(fuzz::bytesOf(input.rest()), limit), limit); break;
        case 4: {
            InflateStream stream(Framing::raw);
            feed(stream, input, limit);
            break;
        }
        case 5: {
            InflateStream stream(Framing::zlib);
            feed(stream, input, limit);
            break;
        }
        default: {
            ZstdDecompressStream stream;
            feed(stream, input, limit);
            break;
        }
    }
    return 0;
}
