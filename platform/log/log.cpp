#include "platform/log/log.h"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace kn::log {
namespace {

std::mutex& lock() {
    static std::mutex m;
    return m;
}

Observer& observer() {
    static Observer o;
    return o;
}

void emit(const std::string& text) {
    std::lock_guard guard(lock());
    static const bool opened = [] {
        openlog("kestrelon", LOG_PID, LOG_USER);
        return true;
    }();
    (void)opened;
    std::string out = text;
    out.push_back('\n');
    // One write per line, so that lines from several processes sharing the terminal stay whole.
    ssize_t rc = ::write(STDERR_FILENO, out.data(), out.size());
    (void)rc;
    syslog(LOG_NOTICE, "%s", text.c_str());
    if (observer()) observer()(text);
}

}  // namespace

void write(std::string_view area, std::string_view sentence) noexcept {
    try {
        std::string text;
        text.reserve(area.size() + sentence.size() + 12);
        text.append("Kestrelon ").append(area).append(": ").append(sentence);
        emit(text);
    } catch (...) {
        // Logging must never take its caller down.
    }
}

void line(std::string_view text) noexcept {
    try {
        emit(std::string(text));
    } catch (...) {
    }
}

void setObserver(Observer o) {
    std::lock_guard guard(lock());
    observer() = std::move(o);
}

}  // namespace kn::log
