// Far-probe messages arrive from the peer as JSON control messages: the host handles "far-probe",
// "far-probe-ice" and "far-probe-end", and both sides read candidates out of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "connect/far_relay_probe.h"
#include "connect/host_far_relay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto message = kn::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) return 0;
    if (auto candidate = kn::candidateFromMessage(message)) {
        if (candidate->candidate.empty()) std::abort();
        auto again = kn::candidateFromMessage(kn::candidateMessage(*candidate, "direct"));
        if (!again || again->candidate != candidate->candidate || again->sdpMLineIndex != candidate->sdpMLineIndex) std::abort();
    }
    // A host without a factory makes no answerer: every "far-probe" is answered with the error.
    auto host = std::make_shared<kn::HostFarRelay>();
    int answers = 0;
    host->sendControl = [&](const kn::Json& m) {
        if (m.value("error", "") != "none") std::abort();
        ++answers;
    };
    host->handleFarProbe(message);
    if (!host->farProbes.empty() || answers > 1) std::abort();
    host->farRelaySince = 1.0;
    if (message.is_object() && message.contains("candidate") && message["candidate"].is_string())
        (void)host->isStaleAtFarRelay(message["candidate"].get<std::string>());
    return 0;
}
