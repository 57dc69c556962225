#pragma once
// What the call handlers need of the host controller's call side: its sessions, the customer's call
// window, the camera and screen-share sources, the sessions' camera and share senders, the session
// manager's group calls, the server probe and the backup voice. The program fills it over the host
// controller; the tests use a recording stand-in. Main queue only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/controller/controlled_session.h"
#include "host/controller/group_call_hub.h"
#include "host/controller/host_controller.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

// A video track handed between the camera or the share and the sessions' senders; opaque here.
struct CallVideoTrack {
    virtual ~CallVideoTrack() = default;
};
using CallTrack = std::shared_ptr<CallVideoTrack>;

// The technician's side has types of these names of its own; both sides are in one program, so this
// side's live in a namespace of their own.
namespace hostside {

// A screen or a window the customer may share into a call.
struct ShareCandidate {
    enum class Kind { screen, window };
    Kind kind = Kind::screen;
    std::uint64_t id = 0;
    std::string title, app;
    int pid = 0;
    int width = 0, height = 0;
    bool operator==(const ShareCandidate&) const = default;
};

// What one side of a call shares, as the "share" message tells it.
struct CallShareInfo {
    static constexpr std::size_t kMaxTitle = 200, kMaxName = 80;
    bool on = false;
    std::string kind;   // "screen" or "window" while on
    std::string title;  // the shown title
    std::string name;
    bool operator==(const CallShareInfo&) const = default;

    // Reads a "share" message: "on" true with a kind of "screen" or "window" shares; anything else is
    // nothing shared. Texts are cut to their caps.
    static CallShareInfo read(const Json& message);
    Json message() const;
    // The shown name of a candidate: a window's title, "Entire Screen" for a screen.
    static std::string shownTitle(const ShareCandidate& candidate);
};

// The camera source of a call, made once and reused.
class CallCamera {
public:
    virtual ~CallCamera() = default;
    virtual CallTrack track() const = 0;
    virtual std::optional<std::string> deviceID() const = 0;
    // Starts on the device (none: the default one); the completion gets a problem text or none.
    virtual void start(std::optional<std::string> device, std::function<void(std::optional<std::string> problem)> done) = 0;
    virtual void stop() = 0;
};

// Shares a screen or window into a call.
class CallShare {
public:
    virtual ~CallShare() = default;
    virtual CallTrack track() const = 0;
    // Captures the candidate, leaving out those windows; the completion gets a problem text or none.
    virtual void start(const ShareCandidate& candidate, std::set<std::uint64_t> excluded,
                       std::function<void(std::optional<std::string> problem)> done) = 0;
    virtual void stop() = 0;
    std::optional<ShareCandidate> target;
    std::function<void(const std::string& problem)> onEnded;
    std::function<std::set<std::uint64_t>()> excluded;
    bool ended = false;
    int frames = 0;
};

}  // namespace hostside

// A group call that this computer's session manager carries.
struct CarriedGroupCall {
    std::string callID;
    int epoch = 0;
    bool isOver = false;
};

// A session's link as the hub watch reads it (times under the session's own lock).
struct CallLink {
    dispatch::WallTime heard{}, seen{};
    bool stalled = false;
    bool hasPeerConnection = false;
};

using HubFacts = HostController::HubFacts;

class CallHost {
public:
    virtual ~CallHost() = default;

    // --- Sessions ---
    virtual std::vector<std::shared_ptr<ControlledSession>> sessions() = 0;
    // The customer put the session's call on hold (read under the session's hold lock).
    virtual bool isHeld(const ControlledSession& session) { return session.held; }
    virtual CallLink link(const ControlledSession&) { return {}; }
    // Whether the session's input channel is open (messages sent before are lost).
    virtual bool inputOpen(const ControlledSession&) { return true; }
    // Ends the session: tell the peer, no text, final, with the reason code (none: no reason).
    virtual void endSession(const std::shared_ptr<ControlledSession>& session, std::optional<std::string> reason) = 0;
    // Puts every other running call on hold and takes this one back.
    virtual void switchTo(const std::shared_ptr<ControlledSession>& session) = 0;
    virtual void callBecameGroup(const std::shared_ptr<ControlledSession>& session) = 0;
    // The session's sender of the customer's camera, and of the customer's share (none: no track).
    virtual void setCameraSender(ControlledSession& session, CallTrack track) = 0;
    virtual void setShareSender(ControlledSession& session, CallTrack track) = 0;

    // --- The customer's call window ---
    virtual void refreshCallWindow() = 0;
    virtual bool callWindowOpen() = 0;

    // --- Camera ---
    // Whether this program may use the camera; asks once when nobody decided yet.
    virtual void cameraAccess(std::function<void(bool granted)> answer) = 0;
    virtual std::shared_ptr<hostside::CallCamera> makeCamera(const std::string& identifier) = 0;
    // The camera's track scaled for that width (at most `cap` wide); made once per size.
    virtual CallTrack scaledCamera(const CallTrack& from, int width, int cap) = 0;

    // --- Screen share ---
    virtual bool screenRecordingAllowed() = 0;
    virtual std::shared_ptr<hostside::CallShare> makeShare() = 0;
    // Opens the share picker (or brings an open one forward), leaving out those windows.
    virtual void showSharePicker(std::set<std::uint64_t> excluded,
                                 std::function<void(std::optional<hostside::ShareCandidate>)> picked) = 0;
    virtual void showSharingNote(const std::string& text, std::function<void()> onStop) = 0;
    virtual void hideSharingNote() = 0;
    // The call window's, the picker's and the sharing note's window numbers.
    virtual std::set<std::uint64_t> callWindows() = 0;

    // --- The host's chat ---
    virtual bool chatSendsFiles() = 0;
    // Sets or clears (empty) the chat's hook for sending a file into the calls.
    virtual void setChatFileSender(std::function<void(const std::string& id, const std::string& path)> send) = 0;
    virtual std::string chatName() = 0;
    // Sends a chat file to the session, with the extra fields, paced by its input channel.
    virtual void sendChatFile(const std::shared_ptr<ControlledSession>& session, const std::string& id,
                              const std::string& path, const Json& extra) = 0;

    // --- The session manager's group calls (none: no session manager) ---
    virtual bool hasSessionManager() = 0;
    virtual std::vector<CarriedGroupCall> groupCalls() = 0;
    virtual void noteCallHub(const std::string& call, const std::string& hub) = 0;
    // Every group call here with this ID and a lower epoch lets go to the newer hub.
    virtual void letGoToNewerHub(const std::string& call, int epoch, const std::string& technician, const std::string& hub) = 0;
    virtual void takeOverCall(const HubPlan& plan, int epoch, bool hubLost, std::function<void()> done) = 0;

    // --- The successor role (the controller's fields) ---
    virtual std::shared_ptr<ControlledSession> successorOf() = 0;
    virtual void setSuccessor(const std::shared_ptr<ControlledSession>& session, std::optional<std::string> token) = 0;
    virtual void setSuccessorToken(std::optional<std::string> token) = 0;
    // Clears the controller's successor role, stops the backup voice and logs the reason.
    virtual void dropSuccessorRole(const std::string& reason) = 0;
    // The controller's answer to a quiet-hub probe (it takes over when the server answered).
    virtual void hubQuietResult(bool answered) = 0;

    // --- Server, counters, settings ---
    virtual void probeServer(dispatch::Duration timeout, std::function<void(bool answered)> done) = 0;
    virtual void countCallStat(const std::string& name) = 0;
    virtual void countFeature(const std::string& name) = 0;
    virtual bool microphoneForbidden() = 0;
    // The setting "dataLimitUp" (bit/s; 0: none).
    virtual double dataLimitUp() = 0;
    virtual bool onBatteryPower() = 0;
    // Fills "up", "rtt" and "relayed" from the session's connection, then calls back on the main queue.
    virtual void measureLink(const std::shared_ptr<ControlledSession>& session, HubFacts facts,
                             std::function<void(HubFacts)> done) = 0;

    // --- Backup voice ---
    // The session the backup voice's messages go through.
    virtual void setBackupVia(const std::shared_ptr<ControlledSession>& session) { (void)session; }
    virtual void backupPreparePlan(const HubPlan& plan) = 0;
    virtual void backupHandle(const Json& message, bool sendsVoice) = 0;
    virtual void backupStop() = 0;
};

}  // namespace kn
