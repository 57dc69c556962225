#pragma once
// The optional virtual devices that let other programs on this computer use what the technician sends:
// a camera (a v4l2loopback device named "Kestrelon Camera") and a microphone (a PulseAudio null sink
// whose source carries the technician's voice). `DeviceSetup` is what the set-up window's section
// shows for them; the devices themselves are reached through `VirtualDevices`.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"

namespace kn {

class VirtualDevices {
public:
    enum class CameraState { idle, activating, approval, ready, failed };
    struct CameraReport {
        CameraState state = CameraState::idle;
        std::string code;  // of a failure
    };
    // The microphone's set-up ended: with an error code, or none. `alreadyReady`: nothing had to be done.
    struct MicrophoneOutcome {
        bool alreadyReady = false;
        std::optional<std::string> error;
    };

    virtual ~VirtualDevices() = default;
    // Whether each device can exist here at all (its row stands only then).
    virtual bool cameraAvailable() = 0;
    virtual bool microphoneAvailable() = 0;
    virtual bool microphoneReady() = 0;
    virtual bool findCamera() = 0;
    // When the last activation reported ready.
    virtual std::optional<dispatch::TimePoint> cameraReadyAt() = 0;
    // Reports each state on the main queue, possibly at once.
    virtual void activateCamera(std::function<void(CameraReport)> report) = 0;
    // A call while one set-up runs joins it: the latest completion gets the outcome.
    virtual void installMicrophone(std::function<void(MicrophoneOutcome)> done) = 0;
    // The sentence for a failure code; a code without one comes back unchanged.
    virtual std::string problemText(const std::string& code) = 0;
};

// The section's state, one per open set-up window; main queue only.
class DeviceSetup : public std::enable_shared_from_this<DeviceSetup> {
public:
    enum class Device { camera, microphone };
    static std::shared_ptr<DeviceSetup> make(VirtualDevices& devices);

    bool micReady = false, cameraReady = false, cameraWaiting = false;
    std::optional<Device> busy;
    std::optional<std::string> problem;
    // Told after every change, for the view.
    std::function<void()> onChange;

    void refresh();
    void installCamera();
    void installMicrophone();
    void cameraStateChanged(const VirtualDevices::CameraReport& report);
    void microphoneInstallEnded(const std::optional<std::string>& error);

private:
    explicit DeviceSetup(VirtualDevices& devices) : devices_(devices) {}
    void changed() {
        if (onChange) onChange();
    }
    VirtualDevices& devices_;
};

// The devices of this computer: PulseAudio through pactl, the camera through v4l2loopback.
std::unique_ptr<VirtualDevices> makeSystemVirtualDevices();

}  // namespace kn
