// The search tool's records are bytes from the file system: any name, any size, any date text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/tasks/host_tasks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string output(reinterpret_cast<const char*>(data), size);
    std::string report = kn::HostTasks::reportFoundFiles(output, "/home/u");
    // Every line is a report line whose JSON reads back.
    std::size_t from = 0;
    while (from < report.size()) {
        std::size_t end = report.find('\n', from);
        if (end == std::string::npos) end = report.size();
        std::string line = report.substr(from, end - from);
        if (line.rfind("::kn ", 0) != 0 || kn::Json::parse(line.substr(5), nullptr, false).is_discarded()) __builtin_trap();
        from = end + 1;
    }
    return 0;
}
