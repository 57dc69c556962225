// Link detection over brand texts (name, text, hours and contact lines come from the server).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/mainwindow/branding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.size() > 4096) text = text.substr(0, 4096);
    for (bool whole : {false, true})
        for (const auto& link : kn::Branding::lineLinks(text, whole))
            if (link.start + link.length > text.size() || link.url.empty()) __builtin_trap();
    (void)kn::Branding::color(text);
    return 0;
}
