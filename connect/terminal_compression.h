#pragma once
// Terminal output travels from the host to the viewer as one zstd stream per terminal, cut into frames:
// each chunk of output is compressed and flushed, so the viewer can show it at once while later frames
// still refer back to earlier output. The frames are numbered; the first frame of a stream says that it
// starts one. The data-channel codec carries frame, number and starts flag (terminal form, flags 2/6).
//
// A packer or unpacker belongs to one thread at a time (the host session calls pack under its lock).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/compress/compress.h"

namespace kn::connect {

struct TerminalFrame {
    compress::Bytes frame;
    std::uint32_t number = 0;
    bool starts = false;
};

// The host's end: one per terminal id.
class TerminalPacker {
public:
    static constexpr int kLevel = 3;
    static constexpr int kWindowLog = 18;  // 256 KiB of history: what a viewer has to keep per terminal

    TerminalPacker();

    // The next frame for the chunk; nullopt when compression fails, and then the next chunk starts a new
    // stream at number 0 so that the viewer can pick it up again.
    std::optional<TerminalFrame> pack(compress::ByteView chunk);

private:
    compress::ZstdCompressStream context_;
    std::uint32_t next_ = 0;
    bool starts_ = true;
};

// The viewer's end: one per terminal id. Out of step at creation; a frame with `starts` brings it in
// step, and from then frames must come with consecutive numbers. A gap, a repeat or a frame that does not
// decode puts it out of step until the next frame with `starts`. The stream may ask for no larger history
// window than the packer's (kWindowLog): a header asking for more fails the frame, so a peer cannot make
// us keep more than 256 KiB of history per terminal.
class TerminalUnpacker {
public:
    // Most one frame may decode to: a peer cannot make us hold more than this per frame.
    static constexpr std::size_t kMaxFrameOutput = 4'194'304;

    TerminalUnpacker();

    // The frame's terminal bytes (possibly none); nullopt while out of step or when the frame fails.
    std::optional<compress::Bytes> unpack(compress::ByteView frame, std::uint32_t number, bool starts);

    bool inStep() const { return inStep_; }

private:
    compress::ZstdDecompressStream context_;
    std::uint32_t next_ = 0;
    bool inStep_ = false;
};

}  // namespace kn::connect
