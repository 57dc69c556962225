#pragma once
// The video of a window for another monitor: an extra session's own capture of the chosen display with
// its own video source. Its capture and encoding are the video layer's; the host controller makes it,
// answers its hooks (the settings, the display to fall back to, what follows its start, its encoder
// limit and its wide colours) and tells it when to run (host_controller_monitor_video.cpp).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/controller/capture_device.h"

namespace kn {

namespace hostside {

class MonitorVideo {
public:
    struct Settings {
        CaptureSizeValue maxSize;
        int fps = 30;
        CaptureSizeValue encoderLimit;
        double pixelScale = 2;
        bool noShrink = false;
        bool wideColors = false;
        std::string colorMode;
        bool operator==(const Settings&) const = default;
    };
    struct Hooks {
        std::function<std::optional<Settings>()> settings;  // none: keep what it has
        std::function<std::uint32_t()> fallbackDisplay;
        std::function<void()> onStarted;
        std::function<void(bool)> onEncoderLimit, onWideFrames;
    };
    virtual ~MonitorVideo() = default;
    // Whether the viewer wants video now (a change passes to the capture; wanted again pushes frames).
    virtual void setWanted(bool wanted) = 0;
    // Shows that display: refreshes the settings when it already shows it or was asked to, else starts.
    virtual void show(std::uint32_t display) = 0;
    // Stops the capture (it can start again later).
    virtual void stop() = 0;
    virtual bool hasCapturer() const = 0;
    // Reads the settings again through the hook.
    virtual void refreshSettings() = 0;

    Hooks hooks;
};

}  // namespace hostside

}  // namespace kn
