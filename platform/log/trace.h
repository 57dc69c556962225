#pragma once
// A timing trace for the benchmarks, off unless the environment variable KESTRELON_TRACE_DIR names a
// folder. Then each process appends to <folder>/trace-<pid>.log one line per event: the monotonic clock
// in seconds (the clock a benchmark script reads as time.monotonic()), a blank and the event's words.
// A session's ordinary log stays as it is; nothing here is ever on in a user's program.

#ifdef __cplusplus
#include <string_view>

namespace kn::trace {

// Whether the trace is on; read once from the environment.
bool on() noexcept;

// Writes the event with the present time. Safe from any thread; never throws.
void write(std::string_view event) noexcept;

}  // namespace kn::trace

extern "C" {
#endif

// The same for the C parts of the program.
int kn_trace_on(void);
void kn_trace_write(const char* event);

#ifdef __cplusplus
}
#endif
