// The viewer's messages on the screen channel reach the host's encoder: confirmations, arrival reports,
// missing-tile reports, probe-train reports, stream refusals and the rest, and the colour test's sample points. An encoder
// holding a small picture takes them with its queues run inline on a manual clock.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "picture/codec/encoder/screen_codec_encoder.h"

namespace {

kn::dispatch::ManualClock& manualClock() {
    static kn::dispatch::ManualClock manual;
    return manual;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& manual = manualClock();
    auto encoder = kn::ScreenCodecEncoder::make();
    encoder->hooks.send = [](kn::CodecBytes) {};
    encoder->setTrains(true);  // train reports then steer the pace
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(130 * 70);
    for (std::size_t i = 0; i < pixels->size(); ++i) (*pixels)[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u);
    auto picture = std::make_shared<kn::CapturedPicture>();
    picture->image = {130, 70, 130 * 4, reinterpret_cast<const std::uint8_t*>(pixels->data()), pixels};
    encoder->takeFrame(picture, std::nullopt, std::nullopt);
    manual.runUntilIdle();
    // Messages: one length byte, then that many bytes. A message starting 0xEE asks for colour samples
    // at the two doubles that follow.
    std::size_t at = 0;
    while (at < size) {
        const std::size_t length = data[at++];
        const std::size_t take = length < size - at ? length : size - at;
        const kn::CodecView message(data + at, take);
        at += take;
        if (take >= 17 && message[0] == 0xEE) {
            double x = 0, y = 0;
            std::memcpy(&x, message.data() + 1, 8);
            std::memcpy(&y, message.data() + 9, 8);
            encoder->colorSamples({{x, y}}, message[take - 1] % 8, [](auto) {});
        } else {
            encoder->receiveViewerMessage(message);
        }
        manual.runUntilIdle();
        manual.advance(std::chrono::milliseconds(20));
    }
    encoder.reset();
    manual.runUntilIdle();
    return 0;
}
