// The tile store reads files that a peer's tiles filled: records, the index, the epochs and the store
// identity. The first byte picks the reader. What reads must write back to the same value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "picture/store/tile_records.h"

using namespace kn::tilestore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    const std::uint8_t selector = input.byte() % 4;
    auto rest = input.rest();
    ByteView bytes(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    switch (selector) {
    case 0:
        if (auto record = parseRecord(bytes)) {
            if (recordPlaintext(*record) != Bytes(bytes.begin(), bytes.end())) kn::fuzz::fail("a record does not write back as read");
        }
        break;
    case 1:
        if (auto index = parseIndex(bytes)) {
            for (auto& [hash, e] : index->entries) {
                if (std::uint64_t(e.offset) + e.length > index->logEnd) kn::fuzz::fail("an accepted entry lies past the log end");
            }
            auto again = parseIndex(indexPlaintext(*index));
            if (!again || again->entries != index->entries || again->machines != index->machines) kn::fuzz::fail("an index does not write back");
        }
        break;
    case 2: {
        Epochs epochs = parseEpochs(rest);
        if (!(parseEpochs(formatEpochs(epochs)).epochs == epochs.epochs)) kn::fuzz::fail("epochs do not write back");
        break;
    }
    case 3:
        if (validStoreID(rest) && (rest.size() < 16 || rest.size() > 64)) kn::fuzz::fail("a store identity of the wrong length");
        break;
    }
    return 0;
}
