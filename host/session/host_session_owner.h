#pragma once
// What a host session asks of the host controller that made it. The controller implements this; the
// session holds it weakly and does nothing further once it is gone. Operations that the controller's
// capture, displays and questions fill in later answer here as they do without a capturer or a preset.

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "connect/peer_verification.h"
#include "connect/signal_message.h"
#include "host/session/link_judge.h"
#include "host/session/picture_codec.h"
#include "host/session/video_limits.h"
#include "platform/base/json.h"
#include "platform/defaults/user_defaults.h"

namespace kn {

class HostSession;

class HostSessionOwner {
public:
    virtual ~HostSessionOwner() = default;

    // Sends a "signal" message to the technician through the controller's signalling client.
    virtual void sendSignal(const SignalMessage& message) = 0;
    // Set-up ended; an error means the session could not start (the controller handles the failed start).
    virtual void sessionSetUpFinished(HostSession&, const std::optional<Error>&) {}
    // The "input" channel opened: the controller sends the session's opening messages.
    virtual void inputChannelOpened(HostSession&) {}
    virtual void sessionConnected(HostSession&) {}
    // No offer 25 s after set-up: the controller restarts or ends the session with "no-offer".
    virtual void sessionMadeNoOffer(HostSession&) {}
    virtual void quietUpdateStarted(HostSession&) {}
    virtual void sessionBecameShown(HostSession&) {}
    // The session ends itself (a peer connection that stays down): the controller's endSession.
    virtual void endSession(HostSession&, const std::string& reason, const std::string& message) {
        (void)reason, (void)message;
    }
    // One message of the technician, in arrival order (numbered input after its ordering).
    virtual void handleControlMessage(const Json& message, HostSession&) { (void)message; }
    // Whether the organisation's configuration forbids remote control ("allowRemoteControl" false).
    virtual bool remoteControlForbidden() const { return false; }

    // Capture and sound services. Without a capturer: the preset's own rate, no voice, nothing to apply.
    virtual int presetFrameRate(HostSession&, const CapturePreset& preset) { return preset.fps; }
    virtual void applyVideoQuality(HostSession&) {}
    // Bit/s of the customer's voice that this session carries (0 while the microphone is off).
    virtual double customerVoiceBitrate(HostSession&) { return 0; }
    // The capture's running counts for the picture-scale rules, the quality choice and the shown display's
    // area factor. Without a capturer: no counts, the default choice, factor 1.
    virtual PictureFacts pictureFacts(HostSession&) { return {}; }
    // Connection proofs. This computer's ID; the unattended-access store's derived keys; the stored
    // unattended key when unattended access is allowed here (none without one).
    virtual std::string hostID() { return {}; }
    virtual ProofKeys proofKeys() { return {}; }
    virtual std::optional<crypto::Bytes> storedUnattendedKey() { return std::nullopt; }
    // A failed security check ends the session with "security-failed".
    virtual void failSecurityCheck(HostSession& session, PeerVerification::Failure) {
        endSession(session, "security-failed", {});
    }
    // The session's opening messages of the controller: displays (and the cursor sent afresh) and the
    // capabilities; whether the screen is hidden (privacy mode).
    virtual void sendDisplays(HostSession&) {}
    virtual void sendCapabilities(HostSession&) {}
    virtual bool screenHidden() { return false; }
    // The own screen coder: the controller makes it (its own or a member of the shared picture); none
    // without the screen codec. The tile ledger of a viewer's store, read and written on its own queues.
    virtual std::shared_ptr<PictureCodec> makePictureCodec(HostSession&, bool shared, int piecesFormat,
                                                           PictureCodec::Hooks hooks) {
        (void)shared, (void)piecesFormat, (void)hooks;
        return nullptr;
    }
    virtual void loadTileLedger(const std::string& remoteID, const std::string& storeID,
                                std::function<void(std::optional<KeptTiles>)> done) {
        (void)remoteID, (void)storeID;
        done(std::nullopt);
    }
    virtual void saveTileLedger(const std::string& remoteID, const std::string& storeID, const KeptTiles& tiles,
                                const std::set<std::uint64_t>& used) {
        (void)remoteID, (void)storeID, (void)tiles, (void)used;
    }
    // The capture: frame rate for this session, its running count of changed frames, and the updates
    // the session asks for (capture settings after a pause, frames pushed for the next second).
    virtual int sessionFrameRate(HostSession&) { return 60; }
    virtual std::int64_t captureChangeCount() { return 0; }
    virtual void updateCapture() {}
    virtual void pushFrames(HostSession&) {}
    // Whether any of the controller's sessions has an upload limit; nullopt leaves it to this session.
    virtual std::optional<bool> anySessionDataLimited() { return std::nullopt; }
    // The settings the organisation's limits are read from.
    virtual UserDefaults& defaults() { return UserDefaults::standard(); }
    // A session's allowControl or permissions changed (after the limits): the controller follows.
    virtual void applyControlPermission() {}
    virtual void applyPermissions(HostSession&) {}
    // Whether this computer offers the own transport, given the technician's network restricted, the
    // technician in the rollout and the technician's app taking the session over at once; whether the
    // server counts this computer in the rollout. No own transport without an owner that says so.
    virtual bool ownTransportWanted(bool restricted, bool rollout, bool takesOver) {
        (void)restricted, (void)rollout, (void)takesOver;
        return false;
    }
    virtual bool ownRollout() { return false; }
    // The video source of the screen capture the session's video track sends; none without a capture.
    virtual std::shared_ptr<webrtc::VideoSource> screenVideoSource() { return nullptr; }
    // The session's interim statistics, kept until the server has them (side "host").
    virtual void keepPendingFigures(HostSession&, const SignalMessage::ByeStats&) {}
    // The host's sessions in order (the speed test reads all their connections).
    virtual std::vector<std::shared_ptr<HostSession>> hostSessions() { return {}; }
    // The technician's camera arrived outside a call (the device camera forwards it), and a call's
    // pictures changed (the call window follows).
    virtual void technicianCameraArrived(HostSession&) {}
    virtual void refreshCallWindow(HostSession&) {}
    // The active displays and the display the capture follows; the codec's capture started ahead of the
    // viewer's request while the video waits for it.
    virtual std::vector<std::uint32_t> activeDisplays() { return {}; }
    virtual std::uint32_t captureDisplay() { return 0; }
    struct CaptureAhead {
        std::uint32_t display = 0;
        std::optional<std::pair<std::int64_t, std::int64_t>> viewSize;
        bool slowLink = false, requestSaidScale = false;
        double scale = 2;
    };
    virtual void startCodecCaptureAhead(HostSession&, const CaptureAhead&) {}
    // A terminal upload of this session takes a file transfer (the terminal's files keep the ids).
    virtual void addTerminalUploadTransfer(HostSession&, const std::string& uploadID, const std::string& transferID) {
        (void)uploadID;
        (void)transferID;
    }
    // The session closes: its camera and device feeds (the technician's camera forwarded, the device
    // camera and microphone), its second-monitor video, private network, terminals, scripts and tools end.
    virtual void stopSessionFeeds(HostSession&) {}
    // A line for the customer's session log, written once per text.
    virtual void noteSessionLog(HostSession&, const std::string& text) { (void)text; }
};

}  // namespace kn
