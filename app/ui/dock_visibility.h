#pragma once
// Whether the application shows its tray icon (the "regular" state) or runs hidden in the background
// ("accessory"), following the main window: while "showMenuBarItem" is on, the icon shows while the main
// window or another ordinary window is open, and goes once the main window is hidden and no ordinary
// window is left. With the setting off the state is left alone. The main window's visibility also
// tells the host controller whether the application works in the background.

#include <functional>
#include <string>
#include <vector>

namespace kn::ui {

enum class ActivationPolicy { regular, accessory };

// What the rules need to know of one top-level window.
struct WindowFacts {
    const void* handle = nullptr;
    std::string identifier;  // "main" for the main window
    bool isPanel = false;
    bool normalLevel = true;  // not kept above other windows
    bool titled = true;
    bool visible = false;
    bool minimized = false;
};

// The ordinary windows among the given ones, in order: not the excluded one, not "main", no panel, at
// the normal level, with a title bar, visible or minimised.
std::vector<WindowFacts> regularWindows(const std::vector<WindowFacts>& windows, const void* exclude = nullptr);

class DockVisibility {
public:
    struct Hooks {
        std::function<bool()> showMenuBarItem;
        std::function<std::vector<WindowFacts>()> windows;
        std::function<ActivationPolicy()> policy;
        std::function<void(ActivationPolicy)> setPolicy;
        std::function<void()> activate;
        // The host controller's background flag, with its permission polling every 60 s in the
        // background and every 2 s otherwise.
        std::function<void(bool inBackground)> setHostInBackground;
    };
    explicit DockVisibility(Hooks hooks) : hooks_(std::move(hooks)) {}

    // The main window came on screen (true) or closed (false).
    void mainVisibilityChanged(bool visible);
    // A window is about to close; acts only once a hide of the main window found other windows open.
    void windowWillClose(const void* window);
    bool watchingCloses() const { return watching_; }
    bool mainWindowShown() const { return mainWindowShown_; }

private:
    bool menuBarItemOn() const { return hooks_.showMenuBarItem && hooks_.showMenuBarItem(); }
    std::vector<WindowFacts> windows() const { return hooks_.windows ? hooks_.windows() : std::vector<WindowFacts>{}; }
    void setPolicy(ActivationPolicy policy) {
        if (hooks_.setPolicy) hooks_.setPolicy(policy);
    }

    Hooks hooks_;
    bool mainWindowShown_ = false;
    bool watching_ = false;
};

}  // namespace kn::ui
