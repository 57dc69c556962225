// The viewer's channel router reads every buffer the host sends, on the thread that delivered it.
// Input: a flags byte (bit 0 call mode, bit 1 the customer's microphone on, bit 2 its voice parked),
// then buffers: a label selector byte (0 "audio", 1 "voice", 2 "screen", 3 "input", 4 "pointer", else a
// label read as the next field), a binary flag byte, and the buffer up to the next 0xFF.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    auto flags = in.byte();
    fuzz::Viewer v(flags & 1 ? ViewerController::Mode::call : ViewerController::Mode::screen);
    v.viewer->sound.customerMicOn = flags & 2;
    v.viewer->sound.voiceParked = flags & 4;
    while (!in.empty()) {
        static const char* labels[] = {"audio", "voice", "screen", "input", "pointer"};
        auto selector = in.byte();
        std::string label = selector < 5 ? labels[selector] : std::string(in.field());
        bool binary = in.byte() & 1;
        auto buffer = in.field();
        fakes::Channel reply(label);
        v.viewer->routeChannelMessage(label, {std::string(buffer), binary}, reply);
        for (auto& answer : reply.taken()) {
            // The one answer the router writes itself is a probe's: JSON text that names its type.
            auto parsed = parsePeerJson(answer.data);
            if (answer.binary || !parsed.is_object() || parsed.value("t", "") != "screen-probe-ack")
                fuzz::fail("the router answered with something else than a screen-probe-ack");
        }
    }
    v.settle();
    for (auto& [type, message] : v.fx.half->handled)
        if (!message.is_object() || message.value("t", "") != type) fuzz::fail("a handled message without its type");
    return 0;
}
