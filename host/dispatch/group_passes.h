#pragma once
// Passes of a group call: the hub asks this computer, through its call session, for a pass that admits
// another computer of the call without a consent question ("call-pass-request"), and withdraws them
// ("call-pass-drop"). A pass lives for 8 hours, and only the last one asked through a session.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/controller/host_controller.h"
#include "host/dispatch/control_dispatcher.h"

namespace kn {

using GroupPassMap = std::map<std::string, HostController::GroupPass>;

inline constexpr std::chrono::seconds kGroupPassLifetime{28800};

// The computer a pass message names: the digits of its "for" text (empty when "for" is no text).
std::string passCaller(const Json& message);

// A pass request that may be given: from a call session of a group call, for another computer than the
// hub itself, named by nine digits; its key is "key" decoded from base64, when it is that.
struct GroupPassRequest {
    std::string caller;
    std::optional<std::string> key;  // the key's bytes
};
std::optional<GroupPassRequest> readPassRequest(const Json& message, const ControlledSession& session);

// Removes the passes given through the session (all of them, or only those for the caller).
void dropSessionPasses(GroupPassMap& passes, const ControlledSession& session, const std::optional<std::string>& caller);

// Whether a pass admits the caller with that key: all three given, the pass live after `now`, for that
// caller, and holding the same key. A pass without a key never matches.
bool groupPassMatches(const GroupPassMap& passes, const std::optional<std::string>& token,
                      const std::optional<std::string>& caller, const std::optional<std::string>& key,
                      dispatch::WallTime now);

class GroupPasses {
public:
    struct Parts {
        // The controller's passes (none: no controller, nothing given) and the making of a new one.
        std::function<GroupPassMap*()> passes;
        std::function<std::string(const std::string& caller, const std::shared_ptr<ControlledSession>&,
                                  std::optional<std::string> key)>
            makePass;
    };
    explicit GroupPasses(Parts parts) : parts_(std::move(parts)) {}

    void giveGroupPass(const Json& message, const std::shared_ptr<ControlledSession>& session);
    void dropGroupPasses(const Json& message, const ControlledSession& session);
    void install(ControlDispatcher& dispatcher);

private:
    Parts parts_;
};

}  // namespace kn
