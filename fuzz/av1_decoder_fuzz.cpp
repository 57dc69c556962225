// AV1 frames from a peer through the viewer's AV1 decoder on dav1d: the input is cut into frames, each
// behind a 2-byte big-endian length. Every picture that comes out must hold its I420 bytes; nothing may
// crash, whatever the frames say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "picture/coders/av1_hardware_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kn::AV1HardwareDecoder::resetForTest();
    kn::AV1HardwareDecoder decoder;
    (void)decoder.init({}, [](kn::webrtc::VideoFrame frame) {
        const std::size_t w = std::size_t(frame.width), h = std::size_t(frame.height);
        if (w == 0 || h == 0 || w > 16384 || h > 16384 || frame.i420.size() != w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2)) std::abort();
    });
    std::size_t at = 0;
    std::uint32_t rtp = 0;
    while (at + 2 <= size) {
        const std::size_t n = std::size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (n > size - at) break;
        kn::webrtc::EncodedImage image;
        image.data.assign(data + at, data + at + n);
        image.rtpTimestamp = rtp += 3000;
        (void)decoder.decode(image);
        at += n;
    }
    decoder.release();
    return 0;
}
