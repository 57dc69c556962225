#pragma once
// Helpers for tests that run on the real main loop.

#include <chrono>
#include <functional>

namespace kn::testing {

// Runs the main thread's event loop until the condition holds or the deadline passes; says whether
// the condition held.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(5));

// Runs the main thread's event loop for the given time.
void runFor(std::chrono::milliseconds duration);

}  // namespace kn::testing
