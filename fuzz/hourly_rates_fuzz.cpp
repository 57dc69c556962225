// The older "hourlyRates" table, which any settings file may carry: read strictly, never thrown on;
// what it yields is only positive, finite rates under a UUID or a group ID.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "app/settings/session_cost.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    auto json = kn::Json::parse(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size,
                                nullptr, false);
    if (json.is_discarded()) return 0;
    auto rates = kn::SessionCost::readHourlyRates(json);
    if (!rates) return 0;
    for (auto* table : {&rates->computers, &rates->groups})
        for (auto& [id, rate] : *table)
            if (!(rate > 0) || !std::isfinite(rate)) kn::fuzz::fail("a rate of 0 or less was taken");
    for (double seconds : {0.0, 59.0, 1e9, -1.0})
        for (int step : kn::SessionCost::kSteps) (void)kn::SessionCost::billedSeconds(step, seconds);
    return 0;
}
