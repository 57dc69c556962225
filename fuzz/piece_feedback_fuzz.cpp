// The host's piece encoder takes the viewer's feedback (acknowledgements, picture-anew requests) while it
// runs. The input is a run of messages, each a length byte and that many bytes, fed between pictures
// of a small screen; the encoder must keep going and never read past a message.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/coders/piece_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kn::dispatch::ManualClock clock;
    auto encoder = kn::PieceEncoder::make(8);
    std::size_t sent = 0;
    encoder->send = [&](kn::CodecBytes m) { sent += m.size(); };
    std::vector<std::uint32_t> pixels(32 * 24, 0xFFFFFFFF);
    std::uint32_t frame = 0;
    for (std::size_t at = 0; at < size;) {
        const std::size_t n = std::min<std::size_t>(data[at], size - at - 1);
        encoder->receiveFeedback(kn::CodecView(data + at + 1, n));
        at += 1 + n;
        pixels[(frame * 7) % pixels.size()] ^= 0x00FFFFFF;
        ++frame;
        encoder->takePicture(kn::PieceEncoder::Picture::owning(32, 24, pixels), std::nullopt);
        clock.advance(std::chrono::milliseconds(30));
    }
    encoder->stop();
    clock.runUntilIdle();
    return 0;
}
