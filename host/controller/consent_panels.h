#pragma once
// Where the consent question meets the person at this computer: one panel at a time, answered once.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "connect/signal_message.h"
#include "host/controller/controlled_session.h"
#include "host/permissions/permission_profile.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class ConsentPanels {
public:
    enum class Answer { accept, dismiss, block, holdAndAccept, endAndAccept, merge };
    struct Request {
        std::string sid;
        TechnicianIdentity identity;
        std::string remoteID, ip;
        ControlledSession::Mode mode = ControlledSession::Mode::screen;
        int otherSessions = 0;
        dispatch::TimePoint deadline;
        std::optional<std::string> lanCode;
        bool offersUnattended = false;
        std::vector<std::string> groupWith;
        std::optional<SendOffer> send;
    };
    struct Choice {
        Answer answer = Answer::dismiss;
        SessionPermissions permissions;
        std::optional<std::string> profileID;
        bool allowUnattended = false;
    };

    virtual ~ConsentPanels() = default;
    // Shows the panel; `done` runs once with the person's choice (or with the answer given to close()).
    virtual void show(const Request& request, const SessionPermissions& start, std::function<void(Choice)> done) = 0;
    // Answers the panel that shows, as if the person chose it, and closes it.
    virtual void close(Answer answer) = 0;
};

}  // namespace kn
