// Messages that reach the viewer's lanes from the host: numbered codec messages in any order, short or
// odd records, with the confirmation timer ticking between them. Each message is a length byte and
// that many bytes; a length byte of 0 is a tick of the timer instead.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "picture/lanes/screen_lanes_viewer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    kn::dispatch::ManualClock clock;
    kn::ScreenLanesViewer::Limits limits;
    limits.waitingCount = 16;
    limits.waitingBytes = 2048;
    limits.furthestAhead = 1u << 12;
    auto viewer = kn::ScreenLanesViewer::make(limits);
    viewer->deliver = [](kn::CodecView) {};
    viewer->send = [](kn::CodecBytes m) {
        if (m.empty() || (m[0] != 7 && m[0] != 8)) kn::fuzz::fail("the viewer sent something that is no confirmation or request");
        if (m[0] == 8 && (m.size() < 6 || m[1] == 0 || m[1] > 64 || m.size() != 2u + 4u * m[1]))
            kn::fuzz::fail("a request of the wrong shape");
    };
    while (!input.empty()) {
        const std::uint8_t length = input.byte();
        if (length == 0) {
            clock.advance(std::chrono::milliseconds(100 + input.byte() * 10));
            clock.runUntilIdle();
            continue;
        }
        auto piece = input.take(length);
        viewer->receive(kn::CodecView(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
        if (viewer->waitingCount() > limits.waitingCount) kn::fuzz::fail("the waiting messages passed their bound");
    }
    viewer.reset();
    clock.runUntilIdle();
    return 0;
}
