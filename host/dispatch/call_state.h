#pragma once
// The state of calls on this computer as the technicians' messages change it: the customer's camera
// and screen share put on the call sessions, hold and share of the technician, the group call's people,
// polls, reactions and tile sizes, the customer's actions from the call window, and this computer as
// the successor of a group call's hub (the plan, the hub watch, the takeover). Main queue only; timers
// and delayed work hold this object weakly.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/dispatch/call_host.h"
#include "host/dispatch/control_dispatcher.h"
#include "host/dispatch/group_call_readers.h"

namespace kn {

// What a call session holds of the call, kept beside the session.
struct CallSessionState {
    bool technicianCameraOn = false, takesCamera = false;
    std::optional<std::int64_t> cameraWant;
    bool heldThere = false, takesShare = false;
    hostside::CallShareInfo technicianShare;
    std::vector<GroupPerson> groupPeople;
    bool groupHand = false, groupCohost = false, groupOnlyHub = false;
    bool technicianMic = true, technicianSpeaking = false;
    // Participant ("hub", "slot-N", "me") to the reaction shown.
    std::map<std::string, std::string> groupReactions;
    std::optional<std::vector<Json>> groupPolls;
    std::optional<std::map<int, int>> toldCallView;
    bool toldGroupCallView = false;
};

class CallState {
public:
    static constexpr auto kReactionShown = std::chrono::seconds(4);
    static constexpr auto kHubWatchTick = std::chrono::milliseconds(250);
    static constexpr int kCameraWidthCap = 960;

    explicit CallState(std::shared_ptr<CallHost> host);
    ~CallState();
    CallState(const CallState&) = delete;
    CallState& operator=(const CallState&) = delete;

    void install(ControlDispatcher& dispatcher);

    // The state kept for a session (made on first need), and the one kept, if any.
    CallSessionState& of(const std::shared_ptr<ControlledSession>& session);
    const CallSessionState* find(const ControlledSession& session) const;
    // Sessions in call mode, connected and not extra, in the controller's order.
    std::vector<std::shared_ptr<ControlledSession>> callParties();

    // --- The technician's camera, hold and share ---
    void setCameraWant(const std::shared_ptr<ControlledSession>& session, std::int64_t width);
    void technicianCamera(const std::shared_ptr<ControlledSession>& session, bool on, bool video);
    void setTechnicianHold(const std::shared_ptr<ControlledSession>& session, bool on);
    void technicianShare(const std::shared_ptr<ControlledSession>& session, const Json& message);
    // The customer's camera track for that session; none while off, held or without camera.
    CallTrack customerCameraTrack(const ControlledSession& session);
    // Switches the customer's camera on (that device; none: the default one) or off for the call parties.
    void setCustomerCamera(bool on, std::optional<std::string> device);

    // --- The customer's camera and share ---
    void cameraAccessAnswered(bool granted, std::optional<std::string> device);
    void customerCameraStarted(std::optional<std::string> problem, const std::shared_ptr<hostside::CallCamera>& camera);
    void chooseShare();
    void startCustomerShare(std::optional<hostside::ShareCandidate> candidate);
    void customerShareStarted(std::optional<std::string> problem, const std::shared_ptr<hostside::CallShare>& share,
                              const hostside::ShareCandidate& candidate);
    void stopCustomerShare(bool tell);
    std::set<std::uint64_t> shareExclusions();

    // --- Group-call state ---
    void applyGroupCall(const std::shared_ptr<ControlledSession>& session, const Json& message,
                        std::vector<GroupPerson> people, const std::optional<Json>& hub, const std::optional<Json>& you);
    void setGroupPolls(const std::shared_ptr<ControlledSession>& session, std::vector<Json> polls);
    void callReaction(const std::shared_ptr<ControlledSession>& session, const std::string& emoji, std::optional<std::int64_t> slot);
    void showReaction(const std::shared_ptr<ControlledSession>& session, const std::string& key, const std::string& emoji);
    // Tells each call party the call window's tile sizes, once per change.
    void sendCallView();
    void startHubWatch();

    // --- The customer's actions in the call window ---
    void raiseHand(bool up);
    void sendReaction(const std::string& emoji);
    void sendCallControl(const std::string& action, int slot);
    void sendPollAction(const Json& message);
    void setCallView(std::map<int, int> sizes);
    std::optional<std::string> currentCustomerCamera();
    std::shared_ptr<ControlledSession> primaryCallSession();
    void endCalls();
    void resumeHeldCall();
    void updateChatFileSending();
    void sendChatFileToCalls(const std::string& id, const std::string& path);

    // --- The successor plan and the hub watch ---
    void takeSuccessorPlan(const std::shared_ptr<ControlledSession>& session, const Json& message);
    void successorFollowUp(const std::string& type, const std::shared_ptr<ControlledSession>& session, const Json& message);
    void backupMessage(const std::shared_ptr<ControlledSession>& session, const Json& message);
    // Sends a backup-voice message through the session it runs through (none: nothing is sent).
    void sendBackup(const Json& message);
    void watchHub();
    double hubSilence();
    void probeQuietHub();
    void probeLostHub(const HubPlan& plan);
    void lostHubProbeResult(bool answered, const HubPlan& plan);
    void takeOverGroupCall(const std::shared_ptr<ControlledSession>& asking, const std::string& reason,
                           const std::optional<std::string>& without);
    void takeoverDone(const std::weak_ptr<ControlledSession>& asking, double silence, dispatch::WallTime start);
    // Whether the upload limits leave room for this computer's voice on the backup lanes.
    static bool backupSendsVoice(bool microphoneForbidden, double dataLimitUp, double peerDownLimit);

    // The controller's view of the hub side (plan, quiet time, takeover).
    std::shared_ptr<GroupCallHub> hubSide();

    // The controller's call fields kept here.
    std::shared_ptr<hostside::CallCamera> customerCamera;
    bool customerCameraOn = false;
    std::optional<std::string> customerCameraProblem;
    std::set<std::string> videoCallSessions;
    std::shared_ptr<hostside::CallShare> customerShare;
    std::optional<hostside::ShareCandidate> customerShareTarget;
    std::optional<std::string> customerShareProblem;
    std::optional<std::map<int, int>> callView;
    std::map<std::string, int> groupEpochs;
    std::optional<HubPlan> successorPlan;
    std::optional<dispatch::WallTime> hubLostSince;
    bool hubProbing = false;
    dispatch::WallTime hubProbedAt{}, linkReportedAt{};
    std::weak_ptr<ControlledSession> backupVia;
    bool hubWatchRunning() const { return hubWatch_.isRunning(); }

    static const char* const kCameraRefused;
    static const char* const kScreenRecordingRefused;

private:
    struct Kept {
        std::weak_ptr<const ControlledSession> session;
        CallSessionState state;
    };
    void dropSuccessorRole(const std::string& reason);
    void sendToParties(const Json& message);
    CallTrack trackForWant(const std::optional<std::int64_t>& want);

    std::shared_ptr<CallHost> host_;
    std::map<const ControlledSession*, Kept> kept_;
    dispatch::RepeatingTimer hubWatch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kn
