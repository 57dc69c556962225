// Candidate lines and session descriptions come from the peer through the server. The first byte picks
// the reader: a candidate line (with its summary, target and network tests) or a description's ufrag.
#include <cstddef>
#include <cstdint>

#include "connect/ice_candidate_lines.h"
#include "fuzz/fuzz_input.h"

using namespace kn::connect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    const std::uint8_t selector = input.byte() % 2;
    auto text = input.rest();
    if (selector == 1) {
        (void)iceUfrag(text);
        return 0;
    }
    auto line = parseCandidate(text);
    auto summary = candidateSummary(text);
    (void)isPrivateNetworkCandidate(text);
    if (line) {
        // The summary reads the same tokens without the port, so it must agree wherever the line reads.
        if (!summary || summary->protocol != line->protocol || summary->address != line->address ||
            summary->type != line->type)
            kn::fuzz::fail("candidateSummary disagrees with parseCandidate");
        (void)candidateTarget(*line);
        (void)isRoutableIPv4(line->address);
    }
    return 0;
}
