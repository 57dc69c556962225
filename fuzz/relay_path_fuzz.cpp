// Relay paths from a technician's file request: the splitter refuses or gives parts that write back
// to the very same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "host/controller/relay_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parts = kn::relayPathParts(text);
    if (!parts) return 0;
    if (parts->window < 0 || parts->path.empty()) kn::fuzz::fail("a window or path that names nothing was taken");
    // "07" reads as 7 and writes back as "7"; every other accepted text writes back unchanged.
    auto again = kn::relayPathParts(kn::relayPathText(*parts));
    if (!again || !(*again == *parts)) kn::fuzz::fail("split parts do not write back");
    return 0;
}
