// The viewer applies decompressed piece codec frames from the host to its canvas, and reads chunk heads,
// feedback and moving-area bodies. The first input byte picks the reader; frames run against a small
// canvas made by a fresh frame first (a fresh frame in the input may only make a small one too).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "picture/coders/piece_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    kn::CodecView input(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        if (input.size() >= 6 && (input[1] & kn::piece::kFrameFresh) &&
            std::uint32_t(input[2] | input[3] << 8) * std::uint32_t(input[4] | input[5] << 8) > 256u * 256u)
            return 0;  // a big canvas is legal but slow to fill on every run
        kn::piece::Canvas canvas;
        const std::uint8_t start[] = {1, kn::piece::kFrameFresh, 40, 0, 30, 0, 0};
        if (!kn::piece::applyFrame(canvas, start)) std::abort();
        for (int i = 0; i < 2; ++i) {  // twice, so that pieces and scroll-back of the first run are used
            auto result = kn::piece::applyFrame(canvas, input);
            if (canvas.pixels.size() != std::size_t(canvas.width) * canvas.height) std::abort();
            if (result)
                for (auto& r : result->changed)
                    if (r.x + r.w > canvas.width || r.y + r.h > canvas.height) std::abort();
        }
        break;
    }
    case 1:
        (void)kn::piece::readChunkHead(input);
        (void)kn::piece::readFeedback(input);
        break;
    default:
        if (auto body = kn::piece::readVideoBody(input, std::uint32_t(input.size()), 640, 480))
            if (body->x + body->w > 640 || body->sample.empty()) std::abort();
        break;
    }
    return 0;
}
