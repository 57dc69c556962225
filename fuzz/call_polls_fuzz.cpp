// The polls of a "call-polls" message read from any JSON: at most 20, each an object with a text
// question and under the size cap.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "host/dispatch/group_call_readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto message = kn::parsePeerJson(std::string_view(reinterpret_cast<const char*>(data), size));
    auto polls = kn::readCallPolls(message);
    if (!polls) return 0;
    if (polls->size() > kn::kMaxPolls) kn::fuzz::fail("too many polls");
    for (const auto& poll : *polls) {
        auto q = poll.find("question");
        if (q == poll.end() || !q->is_string()) kn::fuzz::fail("a poll without a question");
        if (poll.dump().size() > kn::kMaxPollBytes) kn::fuzz::fail("a poll over its cap");
    }
    return 0;
}
