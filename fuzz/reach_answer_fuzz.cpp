// The reach probes read two kinds of outside bytes: a STUN server's answer to the binding request, and
// the host and port of the STUN and TURN URLs in the server's ICE lists. The first 12 bytes of the input
// are the transaction id, the rest is read both as an answer and as a URL's text after the scheme.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "connect/network_reach.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 12) return 0;
    kn::StunTransactionID id;
    std::copy(data, data + 12, id.begin());
    std::string_view rest(reinterpret_cast<const char*>(data + 12), size - 12);
    bool accepted = kn::isStunBindingAnswer(rest, id);
    if (accepted && (rest.size() < 20 || rest[0] != 0x01 || rest[1] != 0x01)) std::abort();
    if (auto target = kn::readReachTarget(rest)) {
        if (target->host.empty() || target->port < 0 || target->port > 65535) std::abort();
        if (target->host.size() > rest.size()) std::abort();
    }
    return 0;
}
