// A technician's "virtual-display" request: read against a made-up largest screen. An add is either the
// default or a finite size above zero within that screen; a remove names a display number.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "host/controller/virtual_monitors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input in(data, size);
    double width = in.u16(), height = in.u16();
    auto json = kn::parsePeerJson(in.rest());
    if (json.is_discarded()) return 0;
    auto request = kn::readVirtualDisplayRequest(json, {width, height});
    if (auto* add = std::get_if<kn::VirtualDisplayAdd>(&request)) {
        if (*add == kn::VirtualDisplayAdd{}) return 0;
        if (!std::isfinite(add->width) || !std::isfinite(add->height) || add->width <= 0 || add->height <= 0)
            kn::fuzz::fail("a size that is no screen was taken");
        double factor = add->hiDPI ? 2 : 1;
        if (add->width * factor > width || add->height * factor > height) kn::fuzz::fail("a size beyond the screen was taken");
    }
    return 0;
}
