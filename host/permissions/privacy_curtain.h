#pragma once
// The black cover over every screen while the technician works in privacy, or while the screen is
// locked with a message. The technician keeps seeing the real screen: each curtain window is left out of
// the program's screen captures, and it turns opaque only once the captures leave it out (or after one
// second at the latest), so no captured frame ever shows it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/permissions/lock_prompt.h"

namespace kn {

class PrivacyCurtain {
public:
    // One curtain window as the view makes it.
    class Window {
    public:
        virtual ~Window() = default;
        virtual std::int64_t number() const = 0;  // the window's X ID
        virtual bool isVisible() const = 0;
        virtual void reveal() = 0;  // from transparent to opaque
        virtual void close() = 0;
    };
    // Makes one window per screen, transparent and shown, in the order of the screens.
    using MakeWindows = std::function<std::vector<std::unique_ptr<Window>>(
        const std::string& technician, const std::optional<std::string>& message, std::shared_ptr<LockPrompt> prompt)>;

    struct Capture {
        std::function<void(std::int64_t)> hide, unhide;  // the captures' set of windows they leave out
        // Asks the running captures to apply that set again; calls the completion on the main queue.
        std::function<void(std::function<void()>)> refresh;
    };

    PrivacyCurtain(MakeWindows makeWindows, Capture capture);
    ~PrivacyCurtain();

    void show(const std::string& technician, const std::optional<std::string>& message,
              std::shared_ptr<LockPrompt> prompt);
    void hide();
    std::size_t windowCount() const { return windows_ ? windows_->size() : 0; }

private:
    using Set = std::vector<std::unique_ptr<Window>>;
    MakeWindows makeWindows_;
    Capture capture_;
    std::shared_ptr<Set> windows_;  // the set shown now; the reveal step holds it weakly
};

}  // namespace kn
