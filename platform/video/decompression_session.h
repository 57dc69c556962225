#pragma once
// Decoding of H.264, H.265 and AV1 through FFmpeg's decoders (libdav1d for AV1 where libavcodec has it).
// Access units in, I420 pictures out with the colours the stream signals.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/base/error.h"

namespace kn::video {

enum class DecodedCodec { h264, hevc, av1 };

struct DecodedFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> i420;  // rows without padding
    bool keyFrame = false;
    // The codes of ITU-T H.273 as the stream gives them (2: not given); range 1 limited, 2 full, 0 not given.
    int primaries = 2, transfer = 2, matrix = 2, range = 0;
};

class DecompressionSession {
public:
    // None when this system has no decoder for the codec. threads 0: the decoder's own choice.
    static std::unique_ptr<DecompressionSession> open(DecodedCodec codec, int threads = 1);
    static bool available(DecodedCodec codec);
    ~DecompressionSession();

    // One access unit (Annex B for H.264 and H.265, a temporal unit of OBUs for AV1); the pictures it
    // completes. Pictures larger than 16384 on a side, or not 4:2:0 with 8 bits, fail.
    Result<std::vector<DecodedFrame>> decode(std::span<const std::uint8_t> unit);

    struct Impl;

private:
    explicit DecompressionSession(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kn::video
