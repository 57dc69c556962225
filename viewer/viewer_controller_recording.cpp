// Recording a session into a movie file, and the latest remote picture. The renderer thread hands every
// frame over under frameLock and gives it to the recorder outside the lock; the main thread starts and
// stops the recording.

#include <fmt/format.h>

#include "platform/log/log.h"
#include "tools/session_recorder/session_recorder.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {
const std::string kCouldNotStart = "The recording could not start.";
}

void ViewerController::startRecording() {
    {
        std::lock_guard guard(recording.frameLock);
        if (recording.recorder) return;
    }
    auto recorder = services.makeRecorder ? services.makeRecorder() : nullptr;
    auto started = recorder ? recorder->start(remoteTitle())
                            : std::expected<void, std::string>(std::unexpected("no recorder on this computer"));
    if (!started) {
        log::write("viewer", "the recording could not start: " + started.error());
        setNotice(kCouldNotStart);
        std::weak_ptr<ViewerController> weak = weak_from_this();
        dispatch::mainQueue().asyncAfter(std::chrono::seconds(8), [weak] {
            auto v = weak.lock();
            if (v && v->session.notice == kCouldNotStart) v->setNotice(std::nullopt);
        });
        return;
    }
    if (services.teamRecordsSessions && services.teamRecordsSessions()) features.recordingRequiredHere = true;
    {
        std::lock_guard guard(recording.frameLock);
        recording.recorder = std::move(recorder);
    }
    recording.isRecording = true;
    changed("isRecording");
    windowVisibilityChanged();
    if (services.sessionLogAction) services.sessionLogAction(session.remoteID, "Recorded the session");
    sendToRemote({{"t", "recording"}, {"on", true}});
}

void ViewerController::stopRecording() {
    std::shared_ptr<tools::SessionRecorder> recorder;
    {
        std::lock_guard guard(recording.frameLock);
        recorder = std::exchange(recording.recorder, nullptr);
    }
    if (!recorder) return;
    recording.isRecording = false;
    changed("isRecording");
    sendToRemote({{"t", "recording"}, {"on", false}});
    windowVisibilityChanged();
    std::weak_ptr<ViewerController> weak = weak_from_this();
    recorder->stop([weak](std::optional<std::filesystem::path> file) {
        auto v = weak.lock();
        if (v && file && v->services.notifier) v->services.notifier->fileReceived(*file, std::nullopt);
    });
}

void ViewerController::videoFrameArrived(std::shared_ptr<const webrtc::VideoFrame> frame) {
    if (!frame) return;
    std::shared_ptr<tools::SessionRecorder> recorder;
    {
        std::lock_guard guard(recording.frameLock);
        recording.latestFrame = frame;
        ++recording.videoFrames;
        recorder = recording.recorder;
    }
    if (recorder) recorder->addPicture(*frame);
}

std::shared_ptr<const webrtc::VideoFrame> ViewerController::snapshotPicture() const {
    std::lock_guard guard(recording.frameLock);
    return recording.latestFrame;
}

}  // namespace kn
