// Push user info comes from the network: a malformed one is ignored, never thrown on.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/mainwindow/push_calls.h"
#include "platform/dispatch/dispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kn::dispatch::ManualClock* clock = new kn::dispatch::ManualClock;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    kn::Json info = kn::Json::parse(text, nullptr, false);
    if (info.is_discarded()) return 0;
    kn::PushCalls calls;
    calls.handle(info);
    calls.answer(info, true);
    calls.answer(info, std::nullopt);
    (void)kn::PushCalls::isWake(info);
    clock->runUntilIdle();
    return 0;
}
