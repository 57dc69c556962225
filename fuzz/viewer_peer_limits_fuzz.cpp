// The host's "limits" as the viewer takes them. Input: the message's JSON text.
// Properties: every limit taken is 0 or a positive finite number no larger than 1e10, and so are the
// rates that follow from it; nothing throws.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"

using namespace kn;

namespace {

void check(double v) {
    if (!std::isfinite(v) || v < 0 || v > 1e10) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    auto json = parsePeerJson(in.take(in.size()));
    if (json.is_discarded()) return 0;
    fuzz::Viewer v;
    v.viewer->takePeerLimits(json);
    const auto& l = v.viewer->limits;
    check(l.peerDownLimit);
    check(l.peerUpLimit);
    check(l.incomingLimit);
    check(l.uploadCap);
    if (v.viewer->voiceCeiling().first <= 0) std::abort();
    return 0;
}
