#pragma once
// Host sessions made for the process's host controller: the maker HostController::Services::makeSession
// takes, and the owner through which those sessions signal the technician and end themselves.

#include <functional>
#include <memory>
#include <string>

#include "host/controller/controlled_session.h"
#include "host/session/host_session_owner.h"

namespace kn {

class ControllerSessionOwner final : public HostSessionOwner {
public:
    void sendSignal(const SignalMessage& message) override;
    // A failed set-up and a session that made no offer are connections that never started.
    void sessionSetUpFinished(HostSession& session, const std::optional<Error>& error) override;
    void sessionMadeNoOffer(HostSession& session) override;
    void endSession(HostSession& session, const std::string& reason, const std::string& message) override;
    std::string hostID() override;
    // The capture, displays and capabilities: the controller's own operations.
    int presetFrameRate(HostSession& session, const CapturePreset& preset) override;
    int sessionFrameRate(HostSession& session) override;
    void applyVideoQuality(HostSession& session) override;
    PictureFacts pictureFacts(HostSession& session) override;
    std::int64_t captureChangeCount() override;
    void updateCapture() override;
    void pushFrames(HostSession& session) override;
    void sendDisplays(HostSession& session) override;
    void sendCapabilities(HostSession& session) override;
    bool screenHidden() override;
    std::shared_ptr<webrtc::VideoSource> screenVideoSource() override;
    void sessionConnected(HostSession& session) override;
    void quietUpdateStarted(HostSession& session) override;
    void sessionBecameShown(HostSession& session) override;
    UserDefaults& defaults() override;
    void applyControlPermission() override;
    void applyPermissions(HostSession& session) override;
    void failSecurityCheck(HostSession& session, PeerVerification::Failure reason) override;
    double customerVoiceBitrate(HostSession& session) override;
};

using SessionMaker =
    std::function<std::shared_ptr<ControlledSession>(std::string, TechnicianIdentity, ControlledSession::Mode, bool)>;

// Makes host sessions owned by the controller that is current when they signal.
SessionMaker controllerSessions();

}  // namespace kn
