// What reaches the host's lanes from the viewer on the "screen" channel: confirmations, requests for
// missing numbers (counts that do not match their length among them) and anything else. The host has
// sent a few numbered messages first; a message is a length byte and that many bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "picture/lanes/screen_lanes_host.h"

namespace {

struct Outlet : kn::LaneOutlet {
    std::size_t sent = 0;
    bool send(kn::CodecView) override {
        ++sent;
        return true;
    }
    std::int64_t bufferedAmount() const override { return 0; }
    bool isOpen() const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    kn::dispatch::ManualClock clock;
    auto screen = std::make_shared<Outlet>();
    auto lane = std::make_shared<Outlet>();
    auto host = kn::ScreenLanesHost::make(screen, [](kn::Json) {});
    host->addLaneForTest(0, lane);
    host->setLaneOpenForTest(0, true);
    const int count = input.byte() % 40;
    for (int i = 0; i < count; ++i) host->send(kn::CodecBytes{0x20, std::uint8_t(i)});
    while (!input.empty()) {
        const std::uint8_t length = input.byte();
        auto piece = input.take(length);
        const std::size_t before = host->unconfirmedCount();
        const std::size_t sentBefore = screen->sent + lane->sent;
        kn::CodecView view(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
        const bool consumed = host->receive(view);
        if (consumed != (!piece.empty() && (piece[0] == 7 || piece[0] == 8))) kn::fuzz::fail("consumed the wrong messages");
        if (host->unconfirmedCount() > before) kn::fuzz::fail("a viewer message added unconfirmed messages");
        if (screen->sent + lane->sent - sentBefore > 64) kn::fuzz::fail("one request sent more than 64 messages again");
    }
    host.reset();
    clock.runUntilIdle();
    return 0;
}
