// The viewer's intake of the host's signals on a live (unconnected) peer connection: descriptions,
// candidates through the candidate hold, and "go". Input: a flags byte (bit 0 the far relay), then the
// JSON text of a "signal" message's data object.
// Properties: nothing throws; a candidate in the private network's range or, at the far relay, one that
// is not a relay candidate is never handed to the connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "connect/ice_candidate_lines.h"
#include "connect/rtc/peer_connection_factory.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Viewer* v = [] {
        useLoopbackFactoriesForTesting();
        auto* made = new fuzz::Viewer();
        made->viewer->startConnection({});
        return made;
    }();
    fuzz::Input in(data, size);
    auto flags = in.byte();
    auto& viewer = *v->viewer;
    if (!viewer.rtc.pc) return 0;
    viewer.rtc.farRelayOn = flags & 1;

    auto json = parsePeerJson(in.take(in.size()));
    if (json.is_discarded()) return 0;
    auto message = SignalMessage::decode(Json{{"t", "signal"}, {"data", json}});
    if (!message || !message->data) return 0;
    if (message->data->candidate) {
        auto taken = viewer.hostCandidate(*message->data->candidate);
        if (taken && connect::isPrivateNetworkCandidate(taken->candidate)) std::abort();
        if (taken && viewer.rtc.farRelayOn) {
            auto parsed = connect::parseCandidate(taken->candidate);
            if (!parsed || parsed->type != "relay") std::abort();
        }
    }
    viewer.takeSignal(*message->data);
    v->settle();
    return 0;
}
