#pragma once
// What the active-sessions section shows, without widgets: the sessions that get a card, the header's
// title and buttons, and each card's status line. The time a session became connected is noted here
// the first time the section sees it connected.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/controller/controlled_session.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

// The sessions whose notice is shown, in the host's order (held and quiet updates get no card).
std::vector<std::shared_ptr<ControlledSession>> noticedSessions(
    const std::vector<std::shared_ptr<ControlledSession>>& sessions);

// "Session active" for one, else the count followed by " sessions active".
std::string activeSessionsTitle(std::size_t count);

// The card's status line; `since` is the connection time already formatted ("14:05").
std::string sessionStatusLine(const ControlledSession& session, const std::optional<std::string>& since);

// The contact lines of a technician: phone, e-mail and website that are not empty.
std::vector<std::string> contactLines(const TechnicianIdentity& technician);

class SessionCards {
public:
    // Brings the list up to date with the host's sessions and notes when each became connected.
    void update(const std::vector<std::shared_ptr<ControlledSession>>& sessions);
    const std::vector<std::shared_ptr<ControlledSession>>& listed() const { return listed_; }
    std::optional<dispatch::WallTime> connectedAt(const std::string& sessionID) const;
    bool showsScreenButton() const;
    bool showsEndAll() const { return listed_.size() >= 2; }

private:
    std::vector<std::shared_ptr<ControlledSession>> listed_;
    std::map<std::string, dispatch::WallTime> connectedAt_;
};

}  // namespace kn
