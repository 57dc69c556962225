// A terminal's output stream arrives from the host as numbered zstd frames. The first byte picks the
// mode: 0 feeds a run of hostile frames to one unpacker, 1 packs the input as the host would and checks
// that the viewer's end gives back exactly what went in.
//
// Mode 0 frames: a flags byte (bit 0: starts a stream; bits 1-7: added to the expected number, so 0
// keeps the stream in step), a little-endian u16 length, then that many bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "connect/terminal_compression.h"
#include "fuzz/fuzz_input.h"

using namespace kn::connect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    if (input.byte() % 2 == 0) {
        TerminalUnpacker unpacker;
        std::uint32_t expected = 0;
        while (!input.empty()) {
            const std::uint8_t flags = input.byte();
            const bool starts = flags & 1;
            const std::uint32_t number = (starts ? 0 : expected) + (flags >> 1);
            auto frame = kn::fuzz::bytesOf(input.take(input.u16()));
            auto out = unpacker.unpack(frame, number, starts);
            if (out && out->size() > TerminalUnpacker::kMaxFrameOutput) kn::fuzz::fail("a frame decoded past its limit");
            expected = number + 1;
        }
        return 0;
    }
    // Chunks: a length byte, then that many bytes.
    TerminalPacker packer;
    TerminalUnpacker unpacker;
    while (!input.empty()) {
        auto chunk = kn::fuzz::bytesOf(input.take(input.byte()));
        auto frame = packer.pack(chunk);
        if (!frame) kn::fuzz::fail("the packer failed on a chunk");
        auto out = unpacker.unpack(frame->frame, frame->number, frame->starts);
        if (!out || !std::equal(out->begin(), out->end(), chunk.begin(), chunk.end()))
            kn::fuzz::fail("a packed chunk does not unpack to itself");
    }
    return 0;
}
