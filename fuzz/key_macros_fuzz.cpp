// The stored "keyMacros" list, which older versions or a settings file may have written: every element
// that reads writes back out to itself, and its label never throws.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/settings/key_macros.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    auto json = kn::Json::parse(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size,
                                nullptr, false);
    if (json.is_discarded()) return 0;
    for (const auto& macro : kn::readKeyMacros(json)) {
        auto again = kn::KeyMacro::fromJson(macro.json());
        if (!again || !(*again == macro)) kn::fuzz::fail("a key macro changes on the way out and back");
        (void)macro.label();
    }
    return 0;
}
