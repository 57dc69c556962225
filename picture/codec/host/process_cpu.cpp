#include "picture/codec/host/process_cpu.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace kn::ProcessCPU {

namespace {

// utime and stime of a /proc stat line, in clock ticks; the name in parentheses may hold anything.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ticksOf(const std::string& line) {
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    std::vector<std::string> fields;
    while (rest >> field && fields.size() < 13) fields.push_back(field);
    if (fields.size() < 13) return std::nullopt;
    try {
        return std::pair{std::stoull(fields[11]), std::stoull(fields[12])};  // fields 14 and 15 of the line
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::string cleanName(const std::string& name) {
    static const std::regex suffix(R"((\s+0x[0-9a-fA-Fx]+|\.\d+)$)");
    return std::regex_replace(name, suffix, "", std::regex_constants::format_first_only);
}

Sample sample() {
    Sample s;
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        s.total = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1'000'000;
    const double tick = double(std::max(1L, sysconf(_SC_CLK_TCK)));
    const auto labels = dispatch::workerLabels();
    const long mainTid = static_cast<long>(getpid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        long tid = 0;
        try {
            tid = std::stol(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        std::ifstream statFile(entry.path() / "stat");
        std::string line;
        if (!std::getline(statFile, line)) continue;
        auto ticks = ticksOf(line);
        if (!ticks) continue;
        std::string name;
        if (tid == mainTid) {
            name = "main";
        } else if (auto label = labels.find(tid); label != labels.end()) {
            name = label->second;
        } else {
            std::ifstream comm(entry.path() / "comm");
            std::getline(comm, name);
        }
        s.threads[static_cast<std::uint64_t>(tid)] = {cleanName(name), double(ticks->first + ticks->second) / tick};
    }
    s.at = std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
    return s;
}

std::string describe(const std::map<std::uint64_t, std::pair<std::string, double>>& before,
                     const std::map<std::uint64_t, std::pair<std::string, double>>& after, double beforeAt,
                     double beforeTotal, double afterAt, double afterTotal) {
    const double elapsed = std::max(afterAt - beforeAt, 0.001);
    std::map<std::string, double> groups;
    for (const auto& [id, entry] : after) {
        auto earlier = before.find(id);
        double used = entry.second - (earlier != before.end() ? earlier->second.second : 0);
        if (used <= 0) continue;
        groups[entry.first.empty() ? "workers" : entry.first] += used;
    }
    std::vector<std::pair<std::string, double>> ordered(groups.begin(), groups.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](auto& a, auto& b) { return a.second > b.second; });
    if (ordered.size() > 8) ordered.resize(8);
    std::string list;
    for (const auto& [name, used] : ordered) {
        if (!list.empty()) list += ", ";
        list += fmt::format("{} {:.0f}", name, used / elapsed * 100);
    }
    return fmt::format("CPU {:.0f} % ({})", (afterTotal - beforeTotal) / elapsed * 100, list);
}

}  // namespace kn::ProcessCPU
