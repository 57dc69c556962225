// Intra pictures come from the host inside screen codec records: a kind, a size, a NAL length, parameter
// sets and a sample. The input is read as kind (1 byte), width and height (1 byte each, so the
// pictures stay small), NAL length, a set count, each set behind a 1-byte length, then the sample; the
// decoder (LZMA, or H.264 and HEVC through the video decoder) must answer or refuse without harm.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "picture/coders/intra_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    auto kind = kn::ScreenCodec::intraKindFromWire(data[0]);
    if (!kind) return 0;
    kn::ScreenCodec::IntraPicture picture{*kind, 0, 0, data[1] + 1, data[2] + 1, data[3], {}, {}};
    std::size_t at = 5;
    for (int i = 0; i < data[4] % 4; ++i) {
        if (at >= size) return 0;
        std::size_t n = data[at++];
        if (n > size - at) return 0;
        picture.sets.emplace_back(data + at, n);
        at += n;
    }
    picture.sample = kn::CodecView(data + at, size - at);
    static kn::IntraCodec::Decoder decoder;  // kept, so that sessions are reused and dropped as in a session
    if (auto decoded = decoder.decode(picture)) {
        if (decoded->stride < picture.w || decoded->pixels.size() < std::size_t((picture.h - 1) * decoded->stride + picture.w))
            std::abort();
    }
    return 0;
}
