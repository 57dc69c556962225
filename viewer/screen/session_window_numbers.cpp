#include "viewer/screen/session_window_numbers.h"

#include <mutex>
#include <set>
#include <unistd.h>

namespace kn {

namespace {

struct Registry {
    std::mutex lock;
    std::set<std::uint32_t> numbers;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: lookups may run on other threads at exit
    return *r;
}

}  // namespace

void addSessionWindowNumber(std::uint32_t window) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.numbers.insert(window);
}

void removeSessionWindowNumber(std::uint32_t window) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    r.numbers.erase(window);
}

bool isSessionWindowNumber(std::uint32_t window) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    return r.numbers.contains(window);
}

std::optional<std::uint32_t> sessionWindowAt(const std::vector<windowlist::WindowRecord>& windows, int ownPID, int x, int y) {
    for (const auto& w : windows) {
        const auto& f = w.frame;
        if (x < f.x || y < f.y || x >= f.x + f.width || y >= f.y + f.height) continue;
        if (w.alpha && *w.alpha <= 0) continue;
        if (!w.pid || *w.pid != ownPID) return std::nullopt;
        return isSessionWindowNumber(w.window) ? std::optional(w.window) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> windowNumberAtPoint(int x, int y, const std::optional<std::string>& display) {
    auto windows = windowlist::windowRecordsFrontToBack(display);
    if (!windows) return std::nullopt;
    return sessionWindowAt(*windows, static_cast<int>(::getpid()), x, y);
}

}  // namespace kn
