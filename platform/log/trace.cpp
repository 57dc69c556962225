#include "platform/log/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace kn::trace {
namespace {

// The file, opened at the first look at the environment; -1 while the trace is off.
int traceFile() {
    static const int fd = [] {
        const char* folder = std::getenv("KESTRELON_TRACE_DIR");
        if (!folder || !*folder) return -1;
        std::string path = std::string(folder) + "/trace-" + std::to_string(::getpid()) + ".log";
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }();
    return fd;
}

}  // namespace

bool on() noexcept { return traceFile() >= 0; }

void write(std::string_view event) noexcept {
    int fd = traceFile();
    if (fd < 0) return;
    try {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        char stamp[32];
        int n = std::snprintf(stamp, sizeof stamp, "%lld.%06ld ", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000);
        std::string line(stamp, std::size_t(n));
        line.append(event).push_back('\n');
        // One write per line (O_APPEND): lines from several threads stay whole.
        ssize_t rc = ::write(fd, line.data(), line.size());
        (void)rc;
    } catch (...) {
    }
}

}  // namespace kn::trace

extern "C" int kn_trace_on(void) { return kn::trace::on() ? 1 : 0; }
extern "C" void kn_trace_write(const char* event) { kn::trace::write(event ? event : ""); }
