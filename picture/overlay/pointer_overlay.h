#pragma once
// The technicians' pointers on the host's screen: for every session whose technician watches without
// control, a small always-on-top window follows the technician's pointer with an arrow in the
// technician's colour and a label with the name; a click plays an expanding ring. The window hides 4 s
// after the last movement and closes with the session. Main thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace kn {

class PointerOverlay {
public:
    struct Technician {
        std::string name;
        std::optional<std::vector<std::uint8_t>> avatar;  // a portrait picture (PNG or JPEG bytes)
    };
    // One overlay window, as the views make it.
    class Window {
    public:
        virtual ~Window() = default;
        // The arrow's tip (the window's top-left corner) at a point of the screen, y downward.
        virtual void moveTip(double x, double y) = 0;
        virtual void orderFront() = 0;
        virtual void orderOut() = 0;
        virtual bool isVisible() const = 0;
        virtual void setRing(bool visible, double progress) = 0;
        // The window system's number of the window (left out of screen captures).
        virtual std::int64_t number() const = 0;
    };
    using MakeWindow = std::function<std::unique_ptr<Window>(const Technician&, std::uint32_t colour)>;

    // The palette by the number of windows when a window is made: blue, orange, green, purple (0xRRGGBB).
    static const std::array<std::uint32_t, 4>& palette();

    explicit PointerOverlay(MakeWindow makeWindow);
    ~PointerOverlay();

    void show(const std::string& session, const Technician& technician, double x, double y);
    void click(const std::string& session);
    void hide(const std::string& session);
    void remove(const std::string& session);

    std::function<void()> onWindowsChanged;
    // A window's number to leave out of screen captures (true) or to take back (false).
    std::function<void(std::uint32_t, bool)> onCaptureExclusion;

    Window* window(const std::string& session) const;

    // The arrow's outline in a w × h box (y downward), corners in order.
    static std::vector<std::pair<double, double>> arrow(double w, double h);
    // The ring's animation: ease-out progress at t seconds after the click (1 from 0.5 s on).
    static double ringProgress(double t);

private:
    void scheduleHide(const std::string& session);
    static std::uint32_t clampNumber(std::int64_t number);

    MakeWindow makeWindow_;
    std::map<std::string, std::unique_ptr<Window>> panels_;
    std::map<std::string, dispatch::WorkItem> hideWork_;
    std::map<std::string, std::uint64_t> ringGeneration_;
    std::shared_ptr<PointerOverlay*> self_;
};

}  // namespace kn
