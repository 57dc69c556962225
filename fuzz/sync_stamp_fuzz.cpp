// Sync stamps are read from every received video frame while lip sync is on. The first byte picks the
// codec; a stamp that reads must read back, to the microsecond, from what the writer makes of its time.
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <span>
#include <algorithm>

#include "fuzz/fuzz_input.h"
#include "picture/pipeline/sync_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    const bool hevc = input.byte() & 1;
    auto rest = input.rest();
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    if (auto time = kn::SyncClock::readStamp(bytes, hevc)) {
        auto again = kn::SyncClock::readStamp(kn::SyncClock::stampNAL(hevc, *time), hevc);
        if (!again || std::fabs(*again - *time) > std::max(1e-6, *time * 1e-15)) kn::fuzz::fail("a read stamp does not write back to its time");
    }
    return 0;
}
