#pragma once
// Host sessions made for the process's host controller: the maker HostController::Services::makeSession
// takes, and the owner through which those sessions signal the technician and end themselves.

#include <functional>
#include <memory>
#include <string>

#include "host/controller/controlled_session.h"
#include "host/session/host_session_owner.h"

namespace kn {

// Where the technician's messages of the controller's sessions go, in arrival order.
using ControlMessageRoute = std::function<void(const Json& message, HostSession& session)>;
// Told when a session's "input" channel opened: messages meant for it can go now.
using InputOpenedRoute = std::function<void(HostSession& session)>;

class ControllerSessionOwner final : public HostSessionOwner {
public:
    explicit ControllerSessionOwner(ControlMessageRoute route = {}, InputOpenedRoute inputOpened = {})
        : route_(std::move(route)), inputOpened_(std::move(inputOpened)) {}
    void handleControlMessage(const Json& message, HostSession& session) override;
    void inputChannelOpened(HostSession& session) override {
        if (inputOpened_) inputOpened_(session);
    }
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
    // A call session received a technician's camera or share: the call window shows it.
    void refreshCallWindow(HostSession& session) override;
    UserDefaults& defaults() override;
    void applyControlPermission() override;
    void applyPermissions(HostSession& session) override;
    void failSecurityCheck(HostSession& session, PeerVerification::Failure reason) override;
    double customerVoiceBitrate(HostSession& session) override;
    // The process's own-transport switches.
    bool ownTransportWanted(bool restricted, bool rollout, bool takesOver) override;
    bool ownRollout() override;
    // The screen codec's coder on this computer's screen.
    std::shared_ptr<PictureCodec> makePictureCodec(HostSession& session, bool shared, int piecesFormat,
                                                   PictureCodec::Hooks hooks) override;

private:
    ControlMessageRoute route_;
    InputOpenedRoute inputOpened_;
};

using SessionMaker =
    std::function<std::shared_ptr<ControlledSession>(std::string, TechnicianIdentity, ControlledSession::Mode, bool)>;

// Makes host sessions owned by the controller that is current when they signal; their control messages
// take the route (none: they are dropped), and the opening of their "input" channel the other route.
SessionMaker controllerSessions(ControlMessageRoute route = {}, InputOpenedRoute inputOpened = {});

}  // namespace kn
