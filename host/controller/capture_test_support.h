#pragma once
// A host controller whose capture is a fake that records its operations in order, with displays,
// refresh rates and sessions the test sets.

#include <fmt/format.h>

#include "host/controller/controller_test_support.h"

namespace kn::testing {

using Mode = ControlledSession::Mode;

class FakeCapture : public CaptureDevice {
public:
    std::vector<std::string> ops;
    std::vector<double> startTimes;  // seconds of the manual clock
    std::vector<std::function<void(Result<Info>)>> starts;
    // Answers every start at once: with this display, or a failure when none.
    std::optional<std::optional<std::uint32_t>> autoAnswer;
    std::int64_t changed = 7, handed = 5;

    static std::string size(CaptureSizeValue s) { return fmt::format("{}x{}", s.width, s.height); }
    void settingsChanged() override {
        ops.push_back(fmt::format("settings {} {} {}", size(encoderLimit), pixelScale, noShrink));
    }
    void setVideoWanted(bool wanted) override { ops.push_back(fmt::format("wanted {}", wanted)); }
    void pushFrames() override { ops.push_back("push"); }
    void dropKeptPictures() override { ops.push_back("drop"); }
    void setHidden(bool hidden) override { ops.push_back(fmt::format("hidden {}", hidden)); }
    void start(std::optional<std::uint32_t> display, ParameterProvider parameters,
               std::function<void(Result<Info>)> done) override {
        auto p = parameters();
        ops.push_back(fmt::format("start {} {} {}", display ? std::to_string(*display) : "main", p.frameRate, size(p.size)));
        startTimes.push_back(std::chrono::duration<double>(dispatch::now().time_since_epoch()).count());
        if (autoAnswer) {
            auto answer = *autoAnswer;
            std::uint32_t shown = display.value_or(1);
            dispatch::mainQueue().async([done, answer, shown] {
                if (answer) done(Info{shown, 1920, 1080});
                else done(std::unexpected(Error{"test", 1, "no picture"}));
            });
            return;
        }
        starts.push_back(std::move(done));
    }
    void restart(std::uint32_t display, int fps, CaptureSizeValue s) override {
        ops.push_back(fmt::format("restart {} {} {}", display, fps, size(s)));
    }
    void update(int fps, std::uint32_t display, CaptureSizeValue s) override {
        ops.push_back(fmt::format("update {} {} {}", fps, display, size(s)));
    }
    void stop() override { ops.push_back("stop"); }
    std::int64_t changedTotal() const override { return changed; }
    std::int64_t handedHere() const override { return handed; }
    // The operations since the last call.
    std::vector<std::string> take() { return std::exchange(ops, {}); }
};

struct CaptureFixture : ControllerFixture {
    CaptureFixture() {
        services.makeCapturer = [this](std::shared_ptr<webrtc::VideoSource>) {
            made = std::make_shared<FakeCapture>();
            made->autoAnswer = autoAnswer;
            return made;
        };
        services.activeDisplays = [this] { return displays; };
        services.mainDisplay = [this] { return displays.empty() ? 0u : displays.front(); };
        services.refreshRate = [this](std::uint32_t d) { return rates.contains(d) ? rates[d] : 60; };
        services.mainDisplayPixels = [this] { return mainPixels; };
        services.sendsHEVC = [this] { return hevc; };
        services.displayList = [] { return Json::array({Json{{"id", "1"}}}); };
    }
    std::shared_ptr<RecordingSession> add(Mode mode, std::string id = {}) {
        if (id.empty()) id = fmt::format("s{}", host->sessions.size() + 1);
        auto s = std::make_shared<RecordingSession>(id, TechnicianIdentity{}, mode, true);
        s->connected = true;
        auto list = host->sessions;
        list.push_back(s);
        host->setSessions(list);
        return s;
    }
    std::shared_ptr<RecordingSession> viewer(std::optional<std::pair<std::int64_t, std::int64_t>> view, int fps = 60) {
        auto s = add(Mode::screen);
        s->facts.viewSizeReported = true;
        s->facts.viewSize = view;
        s->viewerFPS = fps;
        return s;
    }
    // A running capture of display 1 with settled settings.
    FakeCapture& running() {
        autoAnswer = std::optional<std::uint32_t>(1);
        host->startCapturing();
        clock.advance(std::chrono::milliseconds(250));
        clock.runUntilIdle();
        made->take();
        return *made;
    }
    std::vector<std::uint32_t> displays{1, 2};
    std::map<std::uint32_t, int> rates;
    std::pair<int, int> mainPixels{2560, 1440};
    bool hevc = true;
    std::optional<std::optional<std::uint32_t>> autoAnswer;
    std::shared_ptr<FakeCapture> made;
};

}  // namespace kn::testing
