// The screen capture of the video path: whether it delivers video, at which size, frame rate and
// encoder limit, and when it is reconfigured, restarted, stopped or given up. One capture serves every
// technician who watches the screen.

#include <fmt/format.h>

#include <algorithm>

#include "account/account_store.h"
#include "host/controller/host_controller.h"
#include "platform/display/display.h"
#include "platform/log/log.h"

namespace kn {

std::atomic<bool> HostController::screenVideoActive = false;

namespace {
using Mode = ControlledSession::Mode;
constexpr CaptureSizeValue kIdleSize{640, 360};
constexpr CaptureSizeValue kAV1Limit{2560, 1600}, kHEVCLimit{8192, 4352}, kH264Limit{4096, 2304};

bool isScreen(const std::shared_ptr<ControlledSession>& s) { return s->mode == Mode::screen; }

// The capture's hooks hold the controller only through its liveness flag.
template <typename F>
auto whileAlive(const std::shared_ptr<bool>& alive, HostController* controller, F f) {
    return [weak = std::weak_ptr<bool>(alive), controller, f = std::move(f)](auto&&... args) {
        if (weak.lock()) return f(*controller, std::forward<decltype(args)>(args)...);
        return decltype(f(*controller, std::forward<decltype(args)>(args)...))();
    };
}
}  // namespace

// --- Start tasks ---

void HostController::CaptureStart::await(std::function<void(std::optional<Error>)> handler) {
    if (outcome_) return handler(*outcome_);
    waiting_.push_back(std::move(handler));
}

void HostController::CaptureStart::finish(std::optional<Error> error) {
    if (outcome_) return;
    outcome_ = error;
    for (auto& w : std::exchange(waiting_, {})) w(error);
}

// --- Presets and derived sets ---

const std::map<std::string, HostController::Preset>& HostController::presets() {
    using D = webrtc::DegradationPreference;
    static const std::map<std::string, Preset> table{
        {"speed", {D::maintainFramerate, 60, 1920, 1200, 12'000'000}},
        {"balanced", {D::maintainResolution, 60, 8192, 4352, 50'000'000}},
        {"quality", {D::maintainResolution, 30, 8192, 4352, 60'000'000}},
    };
    return table;
}

std::optional<HostController::Preset> HostController::currentPreset() const {
    auto it = presets().find(quality);
    if (it == presets().end()) return std::nullopt;
    return it->second;
}

std::vector<std::shared_ptr<ControlledSession>> HostController::watchingSessions() const {
    std::vector<std::shared_ptr<ControlledSession>> out;
    for (auto& s : sessions)
        if (isScreen(s) && !s->videoFacts().hasMonitorVideo) out.push_back(s);
    return out;
}

std::vector<std::shared_ptr<ControlledSession>> HostController::decidingSessions() const {
    auto watching = watchingSessions();
    std::vector<std::shared_ptr<ControlledSession>> out;
    for (auto& s : watching)
        if (!s->videoFacts().videoPaused) out.push_back(s);
    return out.empty() ? watching : out;
}

bool HostController::someScreenSession() const { return std::any_of(sessions.begin(), sessions.end(), isScreen); }

std::vector<std::uint32_t> HostController::activeDisplayIDs() const {
    return services_.activeDisplays ? services_.activeDisplays() : display::activeDisplayIDs();
}

std::uint32_t HostController::mainDisplayID() const {
    return services_.mainDisplay ? services_.mainDisplay() : display::mainDisplayID();
}

int HostController::displayRefreshRate(std::uint32_t display) const {
    return services_.refreshRate ? services_.refreshRate(display) : 60;
}

std::uint32_t HostController::sessionDisplay(const ControlledSession& session) const {
    if (!session.ownDisplay) return displayID;
    auto active = activeDisplayIDs();
    if (*session.ownDisplay == 0) return active.size() > 1 ? 0 : displayID;
    return std::find(active.begin(), active.end(), *session.ownDisplay) != active.end() ? *session.ownDisplay : displayID;
}

// --- Sizes and rates ---

CaptureSizeValue HostController::captureSize(const Preset& preset) const {
    if (videoIdle) return kIdleSize;
    double w = 0, h = 0;
    bool any = false;
    for (auto& s : decidingSessions()) {
        auto f = s->videoFacts();
        if (!f.viewSizeReported) continue;
        if (!f.viewSize) return {preset.maxWidth, preset.maxHeight};
        any = true;
        w = std::max(w, double(f.viewSize->first));
        h = std::max(h, double(f.viewSize->second));
    }
    if (!any) return {preset.maxWidth, preset.maxHeight};
    return {std::min(std::max(w, kIdleSize.width), preset.maxWidth), std::min(std::max(h, kIdleSize.height), preset.maxHeight)};
}

int HostController::captureFrameRate(const Preset& preset) const {
    if (preset.fps < 60) return preset.fps;
    int viewers = 60;
    auto watching = watchingSessions();
    if (!watching.empty()) {
        viewers = watching.front()->viewerFPS;
        for (auto& s : watching) viewers = std::min(viewers, s->viewerFPS);
    }
    return std::max(preset.fps, std::min({viewers, displayRefreshRate(displayID), 240}));
}

int HostController::presetFrameRate(const ControlledSession& session, const Preset& preset) const {
    if (!session.videoFacts().hasMonitorVideo && !session.monitorVideo) return captureFrameRate(preset);
    if (preset.fps < 60) return preset.fps;
    return std::max(preset.fps, std::min({session.viewerFPS, displayRefreshRate(sessionDisplay(session)), 240}));
}

int HostController::sessionFrameRate(const ControlledSession& session) const {
    return std::min(session.viewerFPS, displayRefreshRate(sessionDisplay(session)));
}

// --- Bringing the capture in line ---

void HostController::updateCapture() {
    screenVideoActive = std::any_of(sessions.begin(), sessions.end(), [](auto& s) {
        auto f = s->videoFacts();
        return isScreen(s) && !f.hasCodec && !f.videoPaused;
    });
    if (!capturer) return;
    auto watching = watchingSessions();
    bool wanted = false;
    std::optional<bool> target;
    auto paused = [](auto& s) { return s->videoFacts().videoPaused; };
    if (watching.empty()) {
        wanted = false;
    } else if (!std::all_of(watching.begin(), watching.end(), paused)) {
        applyVideoQuality();
        wanted = true;
        if (capturer)
            if (auto preset = currentPreset()) {
                auto size = captureSize(*preset);
                if (!appliedMaxSize || *appliedMaxSize != size) applyCaptureSettings();
            }
    } else if (std::any_of(watching.begin(), watching.end(), [](auto& s) { return !s->videoFacts().hasCodec; })) {
        wanted = false;
    } else {
        // The own screen codec carries every picture. A capture that also takes the sound keeps its
        // full-size stream unless asked to give it up.
        bool idle = true;
        if (capturer->captureAudio && !services_.loginWindowAgent)
            idle = defaults_->boolean("captureDisplayStream");
        if (idle == videoIdle) {
            capturer->setVideoWanted(false);
            return;
        }
        target = idle;
    }
    if (!target) {
        if (!videoIdle) {
            capturer->setVideoWanted(wanted);
            return;
        }
        target = false;
    }
    videoIdle = *target;
    if (operatorLogging())
        log::write("host", fmt::format("the video's capture {}",
                                       videoIdle ? "at 640x360 (no session wants video)" : "at full size again"));
    if (videoIdle) {
        capturer->setVideoWanted(wanted);
        applyCaptureSettings();
    } else {
        capturer->dropKeptPictures();
        capturer->setVideoWanted(wanted);
        restartCapture();
    }
}

void HostController::applyVideoQuality() {
    if (!capturer) return;
    auto deciding = decidingSessions();
    CaptureSizeValue limit = capturer->encoderLimit;
    std::vector<std::string> codecs;
    for (auto& s : deciding)
        if (auto c = s->videoFacts().negotiatedCodec) codecs.push_back(*c);
    if (!codecs.empty()) {
        if (std::find(codecs.begin(), codecs.end(), "AV1") != codecs.end()) limit = kAV1Limit;
        else if (std::all_of(codecs.begin(), codecs.end(), [](auto& c) { return c == "H265"; })) limit = kHEVCLimit;
        else limit = kH264Limit;
    }
    double scale = deciding.empty() ? 2 : 0;
    bool relayed = false, allSmall = true;
    for (auto& s : deciding) {
        auto f = s->videoFacts();
        scale = std::max(scale, f.videoScale);
        if (f.route == "relay") relayed = true;
        if (f.linkScale >= 2) allSmall = false;
    }
    bool noShrink = !deciding.empty() && (relayed || allSmall);
    if (limit == capturer->encoderLimit && scale == capturer->pixelScale && noShrink == capturer->noShrink) return;
    capturer->encoderLimit = limit;
    capturer->pixelScale = scale;
    capturer->noShrink = noShrink;
    capturer->settingsChanged();
    applyCaptureSettings();
}

void HostController::setQuality(const std::string& name) {
    auto it = presets().find(name);
    if (it == presets().end()) return;
    quality = name;
    const Preset& preset = it->second;
    for (auto& s : sessions)
        if (isScreen(s)) s->applyVideoParameters(preset);
    auto size = captureSize(preset);
    if (appliedMaxSize == size && captureFrameRate(preset) == appliedFPS) return;
    applyCaptureSettings();
}

void HostController::applyCaptureSettings() {
    if (!capturer || captureSettingsPending) return;
    auto preset = currentPreset();
    if (!preset) return;
    if (displaySwitching) {
        captureUpdateWaiting = true;
        return;
    }
    captureUpdateWaiting = false;
    appliedMaxSize = captureSize(*preset);
    appliedFPS = captureFrameRate(*preset);
    capturer->update(appliedFPS, displayID, *appliedMaxSize);
}

void HostController::restartCapture() {
    auto preset = currentPreset();
    if (!capturer || !preset) return;
    if (captureSettingsPending || displaySwitching) {
        freshPictureWaiting = true;
        return;
    }
    freshPictureWaiting = false;
    appliedMaxSize = captureSize(*preset);
    capturer->restart(displayID, captureFrameRate(*preset), *appliedMaxSize);
}

void HostController::captureStartSettings(dispatch::TimePoint deadline, std::function<void(CaptureSizeValue, int)> done) {
    auto viewsPending = [this] {
        return std::any_of(sessions.begin(), sessions.end(),
                           [](auto& s) { return isScreen(s) && !s->videoFacts().viewSizeReported; });
    };
    if (dispatch::now() < deadline && viewsPending()) {
        std::weak_ptr<bool> alive = alive_;
        dispatch::mainQueue().asyncAfter(std::chrono::milliseconds(10), [this, alive, deadline, done = std::move(done)]() mutable {
            if (!alive.lock()) return done({8192, 4352}, 60);
            captureStartSettings(deadline, std::move(done));
        });
        return;
    }
    auto preset = currentPreset();
    if (!preset) return done({8192, 4352}, 60);
    captureSettingsPending = false;
    appliedMaxSize = captureSize(*preset);
    appliedFPS = captureFrameRate(*preset);
    done(*appliedMaxSize, appliedFPS);
}

// --- Starting ---

std::shared_ptr<HostController::CaptureStart> HostController::startCapturing() {
    if (capturer) {
        if (captureStart) return captureStart;
        auto done = std::make_shared<CaptureStart>();
        done->finish(std::nullopt);
        return done;
    }
    auto start = std::make_shared<CaptureStart>();
    if (!services_.makeCapturer) {
        start->finish(Error{"Kestrelon", 3, "This computer has no screen capture."});
        return start;
    }
    auto source = videoSource ? videoSource : std::make_shared<webrtc::VideoSource>();
    auto device = services_.makeCapturer(source);
    if (!device) {
        start->finish(Error{"Kestrelon", 3, "The screen capture could not be made."});
        return start;
    }
    device->stripsRead = !sessions.empty() && std::all_of(sessions.begin(), sessions.end(),
                                                          [](auto& s) { return s->viewerVideoStrips >= 2; });
    device->retriesRefusal = std::any_of(sessions.begin(), sessions.end(), [](auto& s) { return s->accountPassword; });
    // The encoder limit follows the main display's pixels and what the encoders can send.
    auto [w, h] = services_.mainDisplayPixels ? services_.mainDisplayPixels() : std::pair{0, 0};
    if (!services_.mainDisplayPixels)
        if (auto m = display::monitor(mainDisplayID())) w = m->pixelWidth, h = m->pixelHeight;
    bool hevc = services_.sendsHEVC && services_.sendsHEVC();
    wantsHEVC = hevc && (w > 4096 || h > 2304);
    device->encoderLimit = wantsHEVC ? kHEVCLimit : kH264Limit;
    auto watching = watchingSessions();
    std::vector<std::shared_ptr<ControlledSession>> unpaused;
    for (auto& s : watching)
        if (!s->videoFacts().videoPaused) unpaused.push_back(s);
    auto& scaleFrom = unpaused.empty() ? watching : unpaused;
    double scale = scaleFrom.empty() ? 2.0 : 0;
    for (auto& s : scaleFrom) scale = std::max(scale, s->videoFacts().videoScale);
    device->pixelScale = scale;
    videoLimited = false;
    std::weak_ptr<CaptureDevice> weakDevice = device;
    device->onEncoderLimit = whileAlive(alive_, this, [weakDevice](HostController& c, bool on) {
        auto d = weakDevice.lock();
        if (d && d == c.capturer) c.encoderLimitChanged(on);
    });
    device->onWideFrames = whileAlive(alive_, this, [weakDevice](HostController& c, bool on) {
        if (weakDevice.lock() == c.capturer) c.wideFramesChanged(on);
    });
    device->onStop = whileAlive(alive_, this, [weakDevice](HostController& c) {
        if (weakDevice.lock() == c.capturer) c.captureStopped();
    });
    device->colorMode = colorMode;
    device->captureAudio = std::any_of(sessions.begin(), sessions.end(), [](auto& s) { return s->videoFacts().wantsAudio; });
    device->settingsChanged();
    videoSource = source;
    capturer = device;
    if (screenHidden) device->setHidden(true);
    captureSettingsPending = true;
    videoIdle = false;
    updateCapture();
    // Nothing else is on the new capture's chain yet: the start is queued once the viewers reported
    // their views, or 0.2 s from now.
    captureStart = start;
    std::weak_ptr<bool> alive = alive_;
    captureStartSettings(dispatch::now() + std::chrono::milliseconds(200), [this, alive, device, start](CaptureSizeValue size, int fps) {
        // The completion waits inside the device: it holds the device weakly, or the two would keep
        // each other alive when a start never answers.
        std::weak_ptr<CaptureDevice> weakDevice = device;
        device->start(std::nullopt, [size, fps] { return CaptureDevice::Parameters{fps, size}; },
                      [this, alive, weakDevice, start](Result<CaptureDevice::Info> result) {
                          std::optional<Error> error;
                          if (!result) error = result.error();
                          if (auto d = weakDevice.lock(); d && alive.lock()) completeCaptureStart(d, std::move(result));
                          start->finish(error);
                      });
    });
    return start;
}

void HostController::completeCaptureStart(const std::shared_ptr<CaptureDevice>& device, Result<CaptureDevice::Info> result) {
    if (result) {
        log::write("host", fmt::format("capturing display {} at {}x{}", result->displayID, result->width, result->height));
        displayID = result->displayID;
        displayChanged();
        if (services_.setInputDisplay) services_.setInputDisplay(displayID);
        runWaitingCaptureWork();
        return;
    }
    if (capturer != device) return;
    capturer = nullptr;
    captureStart = nullptr;
    captureSettingsPending = false;
    if (!std::any_of(sessions.begin(), sessions.end(), [](auto& s) { return s->waitsForScreenPermission; }))
        videoSource = nullptr;
}

void HostController::displayChanged() {
    for (auto& s : sessions)
        if (isScreen(s) && s->videoFacts().hasCodec) s->setCodecFrameRate(sessionFrameRate(*s));
    auto preset = currentPreset();
    if (!preset) return;
    for (auto& s : sessions)
        if (s->videoFacts().hasMonitorVideo) s->applyVideoParameters(*preset);
    int fps = captureFrameRate(*preset);
    if (fps == appliedFPS) return;
    appliedFPS = fps;
    log::write("host", fmt::format("{} frames per second", fps));
    for (auto& s : watchingSessions()) s->applyVideoParameters(*preset);
    applyCaptureSettings();
}

void HostController::runWaitingCaptureWork() {
    if (!captureUpdateWaiting && !freshPictureWaiting) return;
    std::weak_ptr<bool> alive = alive_;
    dispatch::mainQueue().async([this, alive] {
        if (!alive.lock() || displaySwitching || captureSettingsPending) return;
        if (captureUpdateWaiting) applyCaptureSettings();
        if (freshPictureWaiting) restartCapture();
    });
}

void HostController::stopCaptureIfUnused() {
    if (someScreenSession() || !capturer) return;
    auto old = std::exchange(capturer, nullptr);
    videoSource = nullptr;
    captureStart = nullptr;
    old->stop();
}

void HostController::captureStopped() {
    if (!capturer || !someScreenSession()) return;
    ++captureFailures;
    if (captureFailures <= 5) {
        auto active = activeDisplayIDs();
        bool shown = displayID == 0 ? active.size() > 1
                                    : std::find(active.begin(), active.end(), displayID) != active.end();
        std::uint32_t target = shown ? displayID : mainDisplayID();
        std::weak_ptr<bool> alive = alive_;
        dispatch::mainQueue().asyncAfter(std::chrono::milliseconds(500 * captureFailures), [this, alive, target] {
            if (alive.lock()) switchDisplay(target, true);
        });
        return;
    }
    auto list = sessions;
    for (auto& s : list)
        if (isScreen(s)) endSession(s, true, "Screen capture stopped on the remote computer.", "capture-stopped", true);
    captureFailures = 0;
}

int HostController::viewerRateForMonitor(const ControlledSession* session) const {
    std::optional<int> lowest;
    for (auto& s : sessions) {
        if (!isScreen(s)) continue;
        if (session) {
            bool extra = s->extraOf.lock().get() == session;
            bool itself = s.get() == session && !session->extraOf.lock();
            if (!extra && !itself) continue;
        }
        lowest = std::min(lowest.value_or(s->viewerFPS), s->viewerFPS);
    }
    return lowest.value_or(60);
}

void HostController::encoderLimitChanged(bool on) {
    videoLimited = on;
    for (auto& s : watchingSessions())
        if (s->connected) s->sendControl(Json{{"t", "video-limit"}, {"on", on}});
}

void HostController::wideFramesChanged(bool on) {
    wideFrames = on;
    for (auto& s : watchingSessions())
        if (s->connected && s->wideVideo.value_or(false)) s->sendControl(Json{{"t", "video-p3"}, {"on", on}});
}

void HostController::pushFrames(const ControlledSession&) {
    // Second-monitor videos have captures of their own once they exist; until then every screen
    // session watches the main capture.
    if (capturer) capturer->pushFrames();
}

std::int64_t HostController::capturedChanges(const ControlledSession&) const {
    return capturer ? capturer->changedTotal() : 0;
}

std::int64_t HostController::framesHanded(const ControlledSession&) const {
    return capturer ? capturer->handedHere() : 0;
}

}  // namespace kn
