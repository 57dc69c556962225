#include "host/permissions/ui/device_setup.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/log/log.h"
#include "platform/process/run_tool.h"

namespace kn {

using namespace std::chrono_literals;

std::shared_ptr<DeviceSetup> DeviceSetup::make(VirtualDevices& devices) {
    return std::shared_ptr<DeviceSetup>(new DeviceSetup(devices));
}

void DeviceSetup::refresh() {
    micReady = devices_.microphoneReady();
    bool camera = false;
    if (devices_.cameraAvailable()) {
        if (devices_.findCamera()) camera = true;
        // Just activated: the device may not have appeared yet.
        else if (auto at = devices_.cameraReadyAt()) camera = dispatch::now() - *at < 15s;
    }
    cameraReady = camera;
    if (cameraReady) cameraWaiting = false;
    changed();
}

void DeviceSetup::installCamera() {
    busy = Device::camera;
    problem.reset();
    changed();
    devices_.activateCamera([weak = weak_from_this()](VirtualDevices::CameraReport report) {
        if (auto self = weak.lock()) self->cameraStateChanged(report);
    });
}

void DeviceSetup::cameraStateChanged(const VirtualDevices::CameraReport& report) {
    using S = VirtualDevices::CameraState;
    switch (report.state) {
        case S::idle:
        case S::activating: return;
        case S::approval:
            busy.reset();
            cameraWaiting = true;
            break;
        case S::ready:
            busy.reset();
            cameraWaiting = false;
            cameraReady = true;
            break;
        case S::failed:
            busy.reset();
            cameraWaiting = false;
            problem = devices_.problemText(report.code);
            break;
    }
    refresh();
}

void DeviceSetup::installMicrophone() {
    busy = Device::microphone;
    problem.reset();
    changed();
    devices_.installMicrophone([weak = weak_from_this()](VirtualDevices::MicrophoneOutcome outcome) {
        auto self = weak.lock();
        if (!self) return;
        if (outcome.alreadyReady) {
            self->busy.reset();
            self->refresh();
        } else {
            self->microphoneInstallEnded(outcome.error);
        }
    });
}

void DeviceSetup::microphoneInstallEnded(const std::optional<std::string>& error) {
    busy.reset();
    if (error && !error->empty()) problem = devices_.problemText(*error);
    refresh();
}

namespace {

constexpr const char* kCameraLabel = "Kestrelon Camera";
constexpr const char* kSinkName = "kestrelon_voice";
constexpr const char* kSourceName = "kestrelon_microphone";

bool pactlAnswers() { return process::runTool("pactl", {"info"}, true).status == 0; }

bool sourceExists() {
    auto r = process::runTool("pactl", {"list", "short", "sources"}, false, 1u << 20);
    if (r.status != 0) return false;
    std::size_t at = 0;
    while (at < r.output.size()) {
        auto end = r.output.find('\n', at);
        std::string line = r.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // "index<TAB>name<TAB>..."
        auto tab = line.find('\t');
        if (tab != std::string::npos) {
            auto name = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
            if (name == kSourceName) return true;
        }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

class SystemVirtualDevices final : public VirtualDevices {
public:
    SystemVirtualDevices()
        : worker_(dispatch::makeSerialQueue("kestrelon.virtual-devices")),
          state_(std::make_shared<State>()) {
        // Asked once per window: both answers stay for its life.
        pulse_ = pactlAnswers();
        loopback_ = std::filesystem::exists("/sys/module/v4l2loopback") ||
                    process::runTool("modinfo", {"v4l2loopback"}, true).status == 0;
    }

    bool cameraAvailable() override { return loopback_; }
    bool microphoneAvailable() override { return pulse_; }
    bool microphoneReady() override { return pulse_ && sourceExists(); }

    bool findCamera() override {
        std::error_code ec;
        for (auto& entry : std::filesystem::directory_iterator("/sys/class/video4linux", ec)) {
            std::ifstream in(entry.path() / "name");
            std::string name;
            std::getline(in, name);
            if (name == kCameraLabel) return true;
        }
        return false;
    }

    std::optional<dispatch::TimePoint> cameraReadyAt() override { return state_->readyAt; }

    void activateCamera(std::function<void(CameraReport)> report) override {
        report({CameraState::activating, {}});
        // Nothing here waits for the person's approval: loading the module either works or is refused.
        worker_->async([state = state_, report = std::move(report)] {
            auto r = process::runTool("modprobe",
                                      {"v4l2loopback", std::string("card_label=") + kCameraLabel, "exclusive_caps=1"},
                                      true, 64u << 10);
            dispatch::mainQueue().async([state, report, ok = r.status == 0] {
                if (ok) {
                    state->readyAt = dispatch::now();
                    report({CameraState::ready, {}});
                } else {
                    log::write("host", "the virtual camera could not be loaded.");
                    report({CameraState::failed, "camera-load-failed"});
                }
            });
        });
    }

    void installMicrophone(std::function<void(MicrophoneOutcome)> done) override {
        if (microphoneReady()) {
            done({true, std::nullopt});
            return;
        }
        state_->micDone = std::move(done);
        if (state_->micRunning) return;  // joins the set-up that runs
        state_->micRunning = true;
        worker_->async([state = state_] {
            auto sink = process::runTool(
                "pactl",
                {"load-module", "module-null-sink", std::string("sink_name=") + kSinkName,
                 "sink_properties=device.description=Kestrelon-Voice"},
                true, 64u << 10);
            bool ok = sink.status == 0;
            if (ok) {
                auto source = process::runTool(
                    "pactl",
                    {"load-module", "module-remap-source", std::string("master=") + kSinkName + ".monitor",
                     std::string("source_name=") + kSourceName,
                     "source_properties=device.description=Kestrelon-Microphone"},
                    true, 64u << 10);
                ok = source.status == 0;
            }
            dispatch::mainQueue().async([state, ok] {
                state->micRunning = false;
                auto done = std::move(state->micDone);
                state->micDone = nullptr;
                if (!ok) log::write("host", "the virtual microphone could not be set up.");
                if (done) done({false, ok ? std::nullopt : std::optional<std::string>("microphone-load-failed")});
            });
        });
    }

    std::string problemText(const std::string& code) override {
        if (code == "camera-load-failed")
            return "The camera could not be set up: loading v4l2loopback needs an administrator.";
        if (code == "microphone-load-failed") return "The microphone could not be set up: PulseAudio refused it.";
        return code;
    }

private:
    struct State {
        std::optional<dispatch::TimePoint> readyAt;
        bool micRunning = false;
        std::function<void(MicrophoneOutcome)> micDone;
    };
    std::shared_ptr<dispatch::Queue> worker_;
    std::shared_ptr<State> state_;
    bool pulse_ = false, loopback_ = false;
};

}  // namespace

std::unique_ptr<VirtualDevices> makeSystemVirtualDevices() { return std::make_unique<SystemVirtualDevices>(); }

}  // namespace kn
