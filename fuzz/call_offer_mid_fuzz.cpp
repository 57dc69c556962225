// The media section of a stream in the host's offer, as the call's senders find it. Input: the stream
// name, 0xFF, the offer's text.
// Properties: nothing throws; a mid found is the rest of an "a=mid:" line of the offer, and the offer
// names the stream in an "a=msid:" line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "viewer/call_devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input in(data, size);
    const std::string stream(in.field());
    const std::string offer(in.field());
    auto mid = kn::mediaSectionMid(stream, offer);
    if (!mid) return 0;
    if (offer.find("a=mid:" + *mid) == std::string::npos) kn::fuzz::fail("the mid is not a line of the offer");
    if (offer.find("a=msid:" + stream + " ") == std::string::npos) kn::fuzz::fail("the offer does not name the stream");
    return 0;
}
