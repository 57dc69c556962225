#pragma once
// How a technician wants to see the screen: the viewer's picture area, pixels per point, colour mode,
// watched display and the own screen codec's abilities. Main queue only; nothing is answered directly.

#include <cstdint>
#include <string>

#include "host/dispatch/control_dispatcher.h"
#include "host/dispatch/host_control_parts.h"

namespace kn {

class HostSession;

class PictureSettings {
public:
    explicit PictureSettings(HostControlParts& parts) : parts_(parts) {}

    void applyViewSize(HostSession& session, const ControlValues& values);
    void applyPixelScale(HostSession& session, const Json& message);
    void applyColorMode(HostSession& session, const Json& message);
    void chooseDisplay(HostSession& session, std::uint32_t display, const Json& message);
    void applyCodecSettings(HostSession& session, const ControlValues& values, const Json& message);

    // The display the session watches: the captured one, unless an extra window chose another.
    std::uint32_t sessionDisplay(const HostSession& session) const;
    // The controller's colour mode ("full" until a technician chooses another).
    const std::string& colorMode() const { return colorMode_; }

    // Sets the handlers of "viewsize", "retina", "color", "display" and "codec".
    void install(ControlDispatcher& dispatcher);

private:
    void restartCodec(HostSession& session);
    HostControlParts& parts_;
    std::string colorMode_ = "full";
};

}  // namespace kn
