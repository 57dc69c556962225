// The takeover's reading of a successor plan that the host's reader took: the plan keeps at most the
// people of the message, an epoch within 0 to 1,000,000 and a call size within 2 to 16.
#include <cstddef>
#include <cstdint>

#include "connect/session/session_group_call.h"
#include "fuzz/fuzz_input.h"
#include "host/dispatch/group_call_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto message = kn::parsePeerJson(std::string_view(reinterpret_cast<const char*>(data), size));
    auto read = kn::readHubPlan(message);
    if (!read) return 0;
    auto plan = kn::callHubPlanFrom(read->message);
    if (plan.people.size() > read->people.size()) kn::fuzz::fail("more people than the message names");
    if (plan.epoch < 0 || plan.epoch > 1'000'000) kn::fuzz::fail("an epoch out of range");
    if (plan.most && (*plan.most < 2 || *plan.most > kn::ManagedGroupCall::kMostPeople)) kn::fuzz::fail("a call size out of range");
    return 0;
}
