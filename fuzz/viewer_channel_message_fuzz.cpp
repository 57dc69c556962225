// The viewer's dispatcher of the host's in-session messages, with this side's handlers of the link,
// security and end messages and fakes behind the rest. Input: a flags byte (bits 0-1 the mode, bits 2-4
// the phase, bit 5 the own transport wanted, bit 6 the decision's answer), then one JSON text.
// The timers that follow run too.
// Properties: nothing throws; the host's limits stay within 0 and 1e10; a count stays within 0 and
// 10,000 for any number under any key.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"

using namespace kn;

namespace {

struct Others final : ChannelMessageHandlers {
    void handle(ViewerController&, const std::string&, const Json&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    auto flags = in.byte();
    using Kind = ViewerController::Phase::Kind;
    fuzz::Viewer v(static_cast<ViewerController::Mode>(flags & 3));
    auto& viewer = *v.viewer;
    constexpr Kind kinds[] = {Kind::connecting, Kind::waitingForConsent, Kind::connected, Kind::reconnecting,
                              Kind::ended};
    viewer.setPhase({kinds[((flags >> 2) & 7) % 5]});
    viewer.own.ownWanted = flags & 32;
    const bool wanted = flags & 64;
    viewer.services.otherMessages = std::make_shared<Others>();
    viewer.services.ownTransportWanted = [wanted](bool, bool, bool) { return wanted; };

    auto json = parsePeerJson(in.take(in.size()));
    if (json.is_discarded()) return 0;
    viewer.handleChannelMessage(json);
    v.clock.advance(std::chrono::seconds(10));
    for (double limit : {viewer.limits.peerDownLimit, viewer.limits.peerUpLimit})
        if (!(limit >= 0 && limit <= 1e10)) std::abort();
    if (json.is_object())
        for (auto it = json.begin(); it != json.end(); ++it) {
            auto count = ViewerController::messageCount(json, it.key());
            if (count < 0 || count > 10000) std::abort();
        }
    return 0;
}
