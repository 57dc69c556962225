// Lane signalling from the peer ("lane-offer", "lane-answer", "lane-ice", "lane-go") as JSON text: what
// reads must write back and read again to the same message; a candidate in the private network's
// range never comes out.
#include <cstddef>
#include <cstdint>

#include "connect/ice_candidate_lines.h"
#include "fuzz/fuzz_input.h"
#include "picture/lanes/lane_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    auto json = kn::parsePeerJson(input.rest());
    if (json.is_discarded()) return 0;
    if (auto c = kn::lanes::iceCandidate(json); c && kn::connect::isPrivateNetworkCandidate(c->candidate))
        kn::fuzz::fail("a private network candidate was taken");
    auto signal = kn::lanes::readLaneSignal(json);
    if (!signal) return 0;
    if (auto* offer = std::get_if<kn::lanes::LaneOffer>(&*signal)) {
        auto again = kn::lanes::readLaneSignal(
            kn::lanes::laneOfferMessage(offer->lane, offer->sdp, offer->restartable, offer->restart, offer->hostFirst));
        auto* o = again ? std::get_if<kn::lanes::LaneOffer>(&*again) : nullptr;
        if (!o || o->lane != offer->lane || o->sdp != offer->sdp || o->restart != offer->restart)
            kn::fuzz::fail("an offer changes on the way out and back");
    }
    if (auto* ice = std::get_if<kn::lanes::LaneIce>(&*signal); ice && ice->candidate) {
        auto again = kn::lanes::iceCandidate(kn::lanes::laneIceMessage(ice->lane, *ice->candidate));
        if (!again || again->candidate != ice->candidate->candidate || again->sdpMid != ice->candidate->sdpMid ||
            again->sdpMLineIndex != ice->candidate->sdpMLineIndex)
            kn::fuzz::fail("a candidate changes on the way out and back");
    }
    return 0;
}
