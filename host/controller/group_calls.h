#pragma once
// The group calls carried on this computer, as far as a guest's invitation link needs them: the call
// an invitation belongs to, invitations of calls that went on elsewhere, and the call's waiting room.
// The calls themselves live with their owner; the controller only asks and hands guests over.

#include <functional>
#include <optional>
#include <string>

namespace kn {

class HostedGroupCall {
public:
    // A guest who came with an invitation link and waits to be let in.
    struct JoinRequest {
        std::string id, sid, guestID, name, callbackPass;
    };
    virtual ~HostedGroupCall() = default;
    // The invitation with this id exists, has not expired and its passcode is this code.
    virtual bool inviteIsValid(const std::string& inviteID, const std::string& code) const = 0;
    virtual void addJoinRequest(const JoinRequest& request) = 0;
    virtual void withdrawJoinRequest(const std::string& requestID) = 0;
    // Set by the controller: the call's answer to a waiting guest, and the call moving elsewhere.
    std::function<void(bool admitted)> onJoinAnswer;
    std::function<void(const std::string& place)> onJoinMoved;
};

class GroupCallDirectory {
public:
    virtual ~GroupCallDirectory() = default;
    virtual HostedGroupCall* callForInvite(const std::string& inviteID) = 0;
    // Where the call of this invitation went on, while that move is recent enough to tell the guest.
    virtual std::optional<std::string> movedInvite(const std::string& inviteID) = 0;
};

}  // namespace kn
