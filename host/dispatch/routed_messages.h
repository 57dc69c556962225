#pragma once
// Messages that belong to other parts of the program, handed to their owners: the session's speed test,
// display modes, scripts, the technician's camera and voice into this computer's virtual devices, TCP
// tunnels, the private network's flows, the terminal's upload question and the far-relay checks. An owner
// that is not there answers what the technician's side waits for, or nothing where nothing is awaited.
// Main queue.

#include <functional>

#include "host/dispatch/control_dispatcher.h"

namespace kn {

class RoutedMessages {
public:
    struct Parts {
        // "speedtest" for the session's speed test (only while it has a peer connection).
        std::function<void(const Json&, ControlledSession&)> speedTest;
        std::function<bool(const ControlledSession&)> hasPeerConnection;
        // "resolution": sets or restores a display mode the technician chose.
        std::function<void(const Json&, ControlledSession&)> resolution;
        // "script-run" and "script-cancel".
        std::function<void(const Json&, ControlledSession&)> script;
        // "device-camera" and "device-mic": the technician's camera or voice into the virtual devices.
        std::function<void(bool on, ControlledSession&)> technicianCamera, technicianMicrophone;
        // "tunnel-open" (with the values the dispatcher read) and "vpn-open".
        std::function<void(const ControlValues&, const Json&, ControlledSession&)> openTunnel, openNetworkFlow;
        // "term-upload-shown" and "term-upload-chosen".
        std::function<void(const std::string& type, const ControlValues&, ControlledSession&)> terminalUpload;
        // "far-probe", "far-probe-ice" and "far-probe-end".
        std::function<void(const Json&, ControlledSession&)> farProbe;
    };
    explicit RoutedMessages(Parts parts) : parts_(std::move(parts)) {}
    void install(ControlDispatcher& dispatcher);
    Parts& parts() { return parts_; }

private:
    Parts parts_;
};

}  // namespace kn
