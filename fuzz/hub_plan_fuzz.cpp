// A hub's successor plan ("call-successor") decoded from any JSON: a plan that decodes keeps at most 64
// people with a text ID each, an epoch within 0 to 1,000,000 and a call ID of at most 64 bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "host/dispatch/group_call_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto message = kn::parsePeerJson(std::string_view(reinterpret_cast<const char*>(data), size));
    auto plan = kn::readHubPlan(message);
    if (!plan) return 0;
    if (plan->people.size() > kn::kMaxPlanPeople) kn::fuzz::fail("too many people");
    if (plan->epoch < 0 || plan->epoch > 1'000'000) kn::fuzz::fail("an epoch out of range");
    if (plan->call.size() > 64) kn::fuzz::fail("a call ID over its cap");
    for (const auto& p : plan->people)
        if (p.id.size() > 64) kn::fuzz::fail("a person's ID over its cap");
    return 0;
}
