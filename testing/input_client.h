#pragma once
// An X client for input tests: a window that covers the screen, takes the keyboard focus and records
// every key press (its keysym and the text the keymap gives it), button, motion and wheel click it
// receives, each as a JSON line. It follows keymap changes as a toolkit would.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kn::testing {

class InputClient {
public:
    InputClient(const std::string& display, int width, int height);
    ~InputClient();
    InputClient(const InputClient&) = delete;
    InputClient& operator=(const InputClient&) = delete;

    bool ok() const { return ok_; }
    // The recorded lines so far, e.g. {"t":"key","sym":97,"text":"a","state":0}, {"t":"press","b":1,"x":5,"y":6},
    // {"t":"release",...}, {"t":"motion","x":..,"y":..}.
    std::vector<std::string> lines();
    // The text of the key presses so far.
    std::string typed();
    void clear();
    // Waits until the condition holds or the time is up; answers whether it held.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    void run();

    void* c_ = nullptr;
    std::uint32_t window_ = 0;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::string typed_;
    std::thread thread_;
};

}  // namespace kn::testing
