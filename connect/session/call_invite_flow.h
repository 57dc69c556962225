#pragma once
// Joining a group call through an invitation: the server is asked which hub serves the invite now and
// whether it belongs to a meeting, the technician confirms (typing the passcode when the link has
// none), and the join goes to the hub as a call whose resume token carries the invite. A meeting that
// has not started gets a waiting window that polls the server until the organizer starts the call.
// After the hub refused a join, the call is followed to the hub it moved to, or waited for again.
//
// The server, the host controller, the alerts and the waiting window are reached through
// InviteServices, so the flow is tested against the test server with fakes for the rest. Main thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "connect/session/call_invite.h"
#include "connect/session/connect_link.h"
#include "connect/session/session_manager.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"

namespace kn::ConnectLink {

class MeetingWait;

// The join alert's texts; `askPasscode` when the link brought no passcode (a text field follows).
struct JoinAlert {
    std::string message, information;
    bool askPasscode = false;
};

struct InviteServices {
    std::string webBase;
    // Starts a session (the session manager's connect); none: no session manager.
    std::function<void(ConnectRequestArgs)> connect;
    // This computer's ID when a host controller lives (empty before it registered); none: no host controller.
    std::function<std::optional<std::string>()> hostID;
    // The host controller's short group pass for the hub as caller, valid for 1800 s.
    std::function<std::string(const std::string& hub)> makeGroupPass;
    // The profile store's default profile; none: a profile of the user's full name.
    std::function<TechnicianProfile()> defaultProfile;
    std::function<std::string()> fullName;
    // Posts the JSON to the server API (3-s limit); the answer's body on the main queue, none on a failure.
    // Answers false when the request cannot be made.
    std::function<bool(const Json& body, std::function<void(std::optional<std::string>)>)> postAPI;
    // The join alert: `answer` gets whether "Join" was pressed and the text field's content.
    std::function<void(const JoinAlert&, std::function<void(bool join, std::string typed)>)> askToJoin;
    std::function<void(const std::string& message, const std::string& information)> showAlert;
    std::function<void(const std::string& feature)> countFeature;
    // The waiting window: shown for a wait (its Cancel and close button call MeetingWait::stop), closed.
    std::function<void(MeetingWait&)> showWait;
    std::function<void(MeetingWait&)> closeWait;
    // The host controller's registration of an invite ("invite_set"); none: no host controller.
    std::function<void(const std::string& token, const std::string& secret, std::int64_t until,
                       const std::string& origin)>
        setInvite;
    // The time zone and locale of the date texts; empty: the computer's.
    std::string locale, timeZone;
};

// The date text of a meeting: "Tuesday, March 5, 2:00 PM–2:30 PM".
std::string meetingDateText(const MeetingInfo& meeting, const std::string& locale = {}, const std::string& timeZone = {});
// The ended alert's texts.
std::pair<std::string, std::string> meetingEndedTexts(const MeetingInfo& meeting);

class MeetingWait : public std::enable_shared_from_this<MeetingWait> {
public:
    MeetingWait(InviteServices& services, MeetingInfo meeting, std::string invite, std::string linked,
                std::optional<std::string> staleHub, std::function<void(const std::string& hub)> then);
    void show();
    void stop();
    // The window closed by its close button: no join follows.
    void windowWillClose();
    void schedule();
    void poll();
    void answered(const InviteAnswer& answer);

    const MeetingInfo& meeting() const { return meeting_; }
    bool running() const { return timer_.has_value(); }
    // The texts of the waiting window.
    std::string heading() const { return "The meeting hasn’t started yet"; }
    std::string text() const;
    double every = 10;
    static constexpr double kStaleSeconds = 30;
    // Runs when the wait stops (by itself, Cancel or the close button).
    std::function<void(const MeetingWait&)> onStop;

private:
    InviteServices& services_;
    MeetingInfo meeting_;
    std::string invite_, linked_;
    std::optional<std::string> staleHub_;
    std::function<void(const std::string&)> then_;
    std::optional<dispatch::WorkItem> timer_;
    dispatch::WallTime since_;
    bool shown_ = false;
};

class Invites {
public:
    explicit Invites(InviteServices services) : services_(std::move(services)) {}
    ~Invites();

    struct Kept {
        MeetingInfo meeting;
        std::string hub, passcode;
        int waits = 0;
    };
    struct InviteOf {
        std::optional<std::string> secret;
        double expires = 0;  // seconds since 1970
        std::string origin;
    };

    void registerCallInvite(const std::string& token, const InviteOf& invite);
    void joinCallInvite(const std::string& url);
    void lookUpInvite(const std::string& token, const std::string& hub, std::function<void(InviteAnswer)> done);
    void askToJoin(const CallInvite& invite, const InviteAnswer& answer);
    void joinOrWait(const CallInvite& invite, const InviteAnswer& answer, const std::string& passcode);
    void joinCall(const std::string& hub, const std::string& token, const std::string& passcode,
                  const TechnicianProfile& profile, bool meeting = false);
    // The hub refused with "join-moved:" and another hub.
    void followMovedCall(const std::string& resumeToken, const std::string& newHub);
    // The hub refused with "join-invalid": a meeting not over waits again (at most three times).
    bool waitForMeetingAgain(const std::string& resumeToken);

    const std::shared_ptr<MeetingWait>& currentWait() const { return current_; }
    const std::map<std::string, Kept>& meetings() const { return meetings_; }
    InviteServices& services() { return services_; }
    static constexpr int kMostMovedJoins = 5;
    static constexpr int kMostWaits = 2;

private:
    TechnicianProfile profile() const;
    void rememberMeeting(const std::string& token, const Kept& kept);
    void startWait(std::shared_ptr<MeetingWait> wait);

    InviteServices services_;
    std::map<std::string, Kept> meetings_;
    std::map<std::string, int> movedJoins_;
    std::shared_ptr<MeetingWait> current_;
};

}  // namespace kn::ConnectLink
