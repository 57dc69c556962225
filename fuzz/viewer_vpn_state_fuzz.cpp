// The host's "vpn-state" answers as the viewer's private network takes them, after an ask.
// Input: the JSON text of one message (its "t" is set). Properties: nothing throws; a tunnel is asked for
// only with both ends inside 100.77.0.0/16; every network handed to the tunnel sits in a block
// 100.78.0.0 to 100.85.0.0 with a prefix of 16 to 32; the running state keeps only such networks; ending
// returns every claimed block.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"
#include "viewer/viewer_messages.h"

using namespace kn;

namespace {
bool inSessionBlock(const std::string& text) {
    auto v = ipv4Value(text);
    return v && (*v >> 16) == ((100u << 8) | 77u);
}
void checkNetworks(const std::vector<VPNNetwork>& networks) {
    for (const auto& n : networks) {
        if (n.prefix < 16 || n.prefix > 32) fuzz::fail("a network with a prefix out of range was kept");
        if ((n.mapped >> 24) != 100 || n.mappedNumber() < 78 || n.mappedNumber() > 85 || (n.mapped & 0xFFFF))
            fuzz::fail("a network outside the set-aside blocks was kept");
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    auto json = parsePeerJson(in.rest());
    if (json.is_discarded() || !json.is_object()) return 0;
    json["t"] = "vpn-state";
    fuzz::Viewer v;
    auto& c = *v.viewer;
    c.services.otherMessages = std::make_shared<ViewerMessages>();
    c.setPhase({ViewerController::Phase::Kind::connected});
    c.startPrivateNetwork(true);
    c.handleChannelMessage(json);
    auto& vpn = *v.fx.vpn;
    for (auto& open : vpn.opens) {
        if (!inSessionBlock(open.local) || !inSessionBlock(open.remote)) fuzz::fail("a tunnel was asked for outside 100.77/16");
        open.done({std::make_shared<fakes::VPNLinkFake>(), std::nullopt});
    }
    for (auto& done : vpn.routesDone) done(std::nullopt);
    v.settle();
    for (auto& [networks, done] : vpn.routing) {
        checkNetworks(networks);
        done(networks);
    }
    checkNetworks(c.vpn.state.networks);
    c.handleChannelMessage(json);  // a second answer changes nothing it must not
    c.stopPrivateNetwork();
    if (!vpn::numbersInUse().empty()) fuzz::fail("claimed blocks were not returned");
    v.settle();
    return 0;
}
