#pragma once
// A group call as the session manager keeps it: the call is carried by one hub computer that holds one
// call-mode session (a leg) to every other member. The call itself (its people, voices, cameras,
// successor and invites) belongs to its own owner; the manager starts calls, adds people, keeps the
// calls until they are over, takes a call over as the new hub from a hub plan and hands calls to their
// successors. It reaches the call through this class.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"
#include "viewer/viewer_services.h"

namespace kn {

struct GroupInvite {
    std::string code;
    dispatch::WallTime expires{};
    std::string secret, origin;
    bool meeting = false;
};

// The plan a hub sends its successor.
struct CallHubPlan {
    struct Person {
        std::string id;
        std::string pass;  // the pass this computer shows when it calls that person back
        std::string name;
        bool guest = false, cohost = false, backup = false;
        std::optional<std::string> lan;  // a local-network address
        std::optional<std::string> key;  // Base64 of the person's local-network key
    };
    std::vector<Person> people;
    int epoch = 0;
    bool video = false;
    std::string owner;
    std::optional<Json> polls;
    std::string call;
    bool steady = false;
    std::map<std::string, GroupInvite> invites;
    bool waitingRoom = false;
    std::string hub;
    std::optional<int> most;
};

class ManagedGroupCall : public GroupCall {
public:
    static constexpr int kMostPeople = 16;

    int most = kMostPeople;  // most people in the call, this computer included
    bool isOver = false;
    int epoch = 0;
    std::optional<std::string> owner;
    std::string callID;
    std::optional<dispatch::WallTime> lastHandover;
    std::optional<std::string> hubGone;
    std::set<std::string> cohosts, guests;
    std::vector<std::string> plannedRoutes;  // IDs whose local-network route came from a hub plan
    bool startsWithVideo = false, videoCall = false;
    std::optional<std::string> meetingTitle;
    std::map<std::string, GroupInvite> invites;
    bool carrying = false;  // carried on here without this computer taking part

    // Set by the manager.
    std::function<void()> onTakenOver, onOver, onHandedOver, onFinished;
    std::function<void(const std::shared_ptr<ViewerController>&)> onLegGone;

    virtual std::vector<std::shared_ptr<ViewerController>> legs() const = 0;
    virtual void addLeg(std::shared_ptr<ViewerController> leg) = 0;
    virtual void takeOverPolls(const Json& polls) { (void)polls; }
    virtual void takeOverInvites(const std::map<std::string, GroupInvite>& invites, bool waitingRoom) = 0;
    virtual void addMeetingInvite(const std::string& key, const std::string& code, dispatch::WallTime expires,
                                  const std::string& origin) = 0;
    // The host's chat messages the call's chat lacks.
    virtual void takeOverHostChat() {}
    // Hands the call to its successor; false when none can carry it.
    virtual bool hangUpHere() = 0;
    // Carries the call on without this computer taking part: muted, its own microphone out of the mix,
    // its camera off, the members told.
    virtual void carryOnWithoutTakingPart() = 0;
    // A newer hub (its technician's name and computer ID) carries this call: this copy lets go.
    virtual void letGoToNewerHub(const std::string& technician, const std::string& hub) { (void)technician, (void)hub; }
};

// The plan of a "call-successor" message (whose size the host's reader has checked); a field that does
// not read keeps its default, a person without an ID and an invite without a token are left out.
CallHubPlan callHubPlanFrom(const Json& message);

// The first call of the list that is not over and holds the invite with an expiry later than now.
std::shared_ptr<ManagedGroupCall> groupCallForInvite(const std::vector<std::shared_ptr<ManagedGroupCall>>& calls,
                                                     const std::string& code);

}  // namespace kn
