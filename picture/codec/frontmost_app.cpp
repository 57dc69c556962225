#include "picture/codec/frontmost_app.h"

#include <memory>
#include <mutex>

#include "platform/windowlist/active_window.h"

namespace kn::ScreenCodec {
namespace {

std::mutex& nameLock() {
    static std::mutex lock;
    return lock;
}
std::string& name() {
    static std::string value = "?";
    return value;
}

}  // namespace

void noteFrontmostApp(std::string app) {
    std::lock_guard lock(nameLock());
    name() = app.empty() ? "?" : std::move(app);
}

std::string frontmostAppName() {
    static std::once_flag started;
    std::call_once(started, [] {
        noteFrontmostApp(windowlist::activeWindowClass());
        // Lives as long as the process; without X it watches nothing.
        static windowlist::ActiveWindowWatch watch([](std::string app) { noteFrontmostApp(std::move(app)); });
    });
    std::lock_guard lock(nameLock());
    return name();
}

}  // namespace kn::ScreenCodec
