// A settings file is whatever a double-click hands over: any bytes, XML or binary property list. Reading
// must refuse or accept without harm, and what it accepts must write out and read back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/settings/config_transfer.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kn::ConfigTransfer;
    auto package = Package::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!package) return 0;
    auto xml = package->serialize();
    if (!xml) kn::fuzz::fail("an accepted settings file does not write out");
    auto again = Package::parse(*xml);
    if (!again) kn::fuzz::fail("a written settings file does not read back");
    if (again->settings != package->settings || again->profiles != package->profiles ||
        again->scripts != package->scripts || again->app != package->app || again->computer != package->computer)
        kn::fuzz::fail("a settings file changes on the way out and back");
    return 0;
}
