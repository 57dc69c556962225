#pragma once
// Processor time of this process, whole and per thread, and one short line describing the use between
// two samples: "CPU 112 % (kestrelon.codec.encode 80, main 20, ...)", in percent of one processor.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace kn::ProcessCPU {

struct Sample {
    double at = 0;
    double total = 0;
    // Thread id to (cleaned name, user plus system seconds so far).
    std::map<std::uint64_t, std::pair<std::string, double>> threads;
};

// Never fails: what cannot be read is left out. Threads of serial queues go by their full labels,
// others by the name the system keeps; the main thread is "main".
Sample sample();

// One trailing " 0x…" or ".<digits>" removed, so that numbered threads fall into one group.
std::string cleanName(const std::string& name);

std::string describe(const std::map<std::uint64_t, std::pair<std::string, double>>& before,
                     const std::map<std::uint64_t, std::pair<std::string, double>>& after, double beforeAt,
                     double beforeTotal, double afterAt, double afterTotal);

}  // namespace kn::ProcessCPU
