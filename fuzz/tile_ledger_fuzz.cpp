// Ledger files are read back at the start of a host session. A ledger that reads holds no more entries
// than the limit, none older than 25 days.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_input.h"
#include "picture/store/tile_ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::uint32_t now = 3000000;
    auto ledger = kn::TileLedger::parse(std::span<const std::uint8_t>(data, size), "abcdefghijklmnop", now);
    if (!ledger) return 0;
    if (ledger->kept.size() > kn::TileLedger::kMostEntries || ledger->kept.size() != ledger->times.size())
        kn::fuzz::fail("a ledger with too many entries");
    for (auto& [hash, time] : ledger->times) {
        if (time < now - kn::TileLedger::kLongest) kn::fuzz::fail("an entry older than 25 days was kept");
    }
    return 0;
}
