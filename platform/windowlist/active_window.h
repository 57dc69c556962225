#pragma once
// The window the window manager marks active (_NET_ACTIVE_WINDOW on the X root window) and its class,
// as the host's encoder files its statistics by application.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kn::windowlist {

// The active window's class from its WM_CLASS: the class string, else the instance string. Empty
// without an X display (nullopt: $DISPLAY), without an active window or without a class.
std::string activeWindowClass(const std::optional<std::string>& display = std::nullopt);

// Calls `changed` with the class of each newly active window, on a thread of its own, until destroyed.
// Without an X display it does nothing.
class ActiveWindowWatch {
public:
    explicit ActiveWindowWatch(std::function<void(std::string)> changed,
                               const std::optional<std::string>& display = std::nullopt);
    ~ActiveWindowWatch();
    ActiveWindowWatch(const ActiveWindowWatch&) = delete;
    ActiveWindowWatch& operator=(const ActiveWindowWatch&) = delete;
    bool watching() const { return thread_.joinable(); }

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace kn::windowlist
