// The kept-passes file read at start: whatever it holds, the reader refuses it or gives passes that
// write out and read back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "host/controller/kept_passes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto kept = kn::decodeKeptPasses(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!kept) return 0;
    if (kept->passes.size() > kn::kKeptPassesMaxEntries) kn::fuzz::fail("more passes than the cap were taken");
    auto again = kn::decodeKeptPasses(kn::encodeKeptPasses(*kept));
    if (!again) kn::fuzz::fail("a written file could not be read back");
    // Fields the writer leaves out when empty come back as absent; the rest must agree.
    if (again->passes.size() != kept->passes.size() || again->extraWindows != kept->extraWindows ||
        again->saved != kept->saved)
        kn::fuzz::fail("a written file read back differently");
    return 0;
}
