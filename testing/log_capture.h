#pragma once
// Collects the log lines written while it exists.

#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.h"

namespace kn::testing {

class LogCapture {
public:
    LogCapture() {
        log::setObserver([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() { log::setObserver(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& fragment) const {
        std::lock_guard lock(mutex_);
        for (auto& l : lines_)
            if (l.find(fragment) != std::string::npos) return true;
        return false;
    }
    std::size_t count(const std::string& fragment) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (auto& l : lines_) n += l.find(fragment) != std::string::npos;
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace kn::testing
