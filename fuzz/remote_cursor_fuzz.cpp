// A remote cursor's numbers come from the host: width, height and hot spot as fractions of the
// display's width, any double at all. Whatever they are, the drawn cursor is either absent or a
// finite size between the smallest and largest the view draws.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "viewer/screen/remote_screen_geometry.h"

namespace {

double number(kn::fuzz::Input& input) {
    const auto bytes = input.take(sizeof(double));
    double v = 0;
    std::memcpy(&v, bytes.data(), bytes.size());
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    kn::RemoteCursorShape shape;
    shape.width = number(input);
    shape.height = number(input);
    shape.hotX = number(input);
    shape.hotY = number(input);
    const double pictureWidth = input.u16();
    const auto g = kn::cursorGeometry(shape, pictureWidth);
    if (!g) return 0;
    const double values[] = {g->size.width, g->size.height, g->hot.x, g->hot.y};
    for (double v : values)
        if (!std::isfinite(v)) kn::fuzz::fail("a drawn cursor has a number that is not finite");
    if (!(g->size.width > 0) || !(g->size.height > 0)) kn::fuzz::fail("a drawn cursor has no area");
    if (g->size.width > kn::kCursorMaxSide + 1e-9 || g->size.height > kn::kCursorMaxSide + 1e-9)
        kn::fuzz::fail("a drawn cursor is larger than the view draws");
    return 0;
}
