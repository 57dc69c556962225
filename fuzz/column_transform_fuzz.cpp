// Column-layout bodies arrive inside codec parts from the host. The first four bytes choose the
// picture's size; the rest is read both as a transformed body and as a record stream to transform.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>

#include "picture/codec/column_transform.h"

namespace {

void mustRoundTrip(kn::CodecView records, int width, int height) {
    const auto body = kn::packColumns(records, width, height, 64);
    if (!body) return;
    const auto back = kn::unpackColumns(*body, width, height, 64);
    if (!back || !std::equal(back->begin(), back->end(), records.begin(), records.end())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Up to 4,096 x 4,096: grids of up to 4,096 tiles, with cut edge tiles whenever the size is not a
    // multiple of 64.
    const int width = 1 + ((data[0] | data[1] << 8) & 0x0FFF);
    const int height = 1 + ((data[2] | data[3] << 8) & 0x0FFF);
    const kn::CodecView input(data + 4, size - 4);

    // Whatever a valid body rebuilds is a record stream that the writer splits and the reader rebuilds
    // again unchanged.
    if (const auto records = kn::unpackColumns(input, width, height, 64)) mustRoundTrip(*records, width, height);
    mustRoundTrip(input, width, height);
    return 0;
}
