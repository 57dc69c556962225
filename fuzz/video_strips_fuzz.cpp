// Strip markers are read from every received H.265 frame. A layout that parses must be one the strip
// decoder can put together: every strip inside the picture, ranges inside the bytes and in order.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/fuzz_input.h"
#include "picture/pipeline/video_strips.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = kn::VideoStrips::parse(std::span<const std::uint8_t>(data, size));
    if (!parsed) return 0;
    const auto& layout = parsed->layout;
    if (layout.tops.size() < 2 || layout.tops.size() > 4 || parsed->ranges.size() != layout.tops.size())
        kn::fuzz::fail("a layout with a wrong number of strips");
    std::size_t previousEnd = 0;
    for (std::size_t i = 0; i < layout.tops.size(); ++i) {
        if (layout.tops[i] < 0 || layout.tops[i] + layout.stripHeight > layout.height) kn::fuzz::fail("a strip outside the picture");
        auto [start, end] = parsed->ranges[i];
        if (start > end || end > size || start < previousEnd) kn::fuzz::fail("a strip range outside the bytes or out of order");
        previousEnd = end;
    }
    return 0;
}
