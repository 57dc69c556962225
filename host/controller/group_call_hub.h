#pragma once
// The group call as the host controller sees it: the plan this computer holds when the hub named it its
// successor, how long the hub has been quiet, and the takeover itself. The group call belongs to its own
// owner; the controller only decides when to take over and whom the plan leaves out.

#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"

namespace kn {

struct HubPlan {
    struct Person {
        std::string id;
        // The person's address on the local network, when the hub knows one.
        std::optional<std::string> lan = std::nullopt;
        bool operator==(const Person&) const = default;
    };
    std::vector<Person> people;
    int epoch = 0;
    std::string call = {};  // the group call's ID
    bool steady = false;
    std::optional<std::string> hub = std::nullopt;  // the hub's computer ID
    // The plan's copy of the polls, and the whole message (its other fields go to the takeover as sent).
    std::optional<Json> polls = std::nullopt;
    Json message = {};
    bool operator==(const HubPlan&) const = default;
};

class GroupCallHub {
public:
    virtual ~GroupCallHub() = default;
    // The plan this computer follows when it takes the hub over; none while it is no successor.
    virtual std::optional<HubPlan>& successorPlan() = 0;
    virtual double hubQuietSeconds() const = 0;
    // Carries the takeover out with the plan as it stands.
    virtual void takeOver(const std::string& reason) = 0;
};

}  // namespace kn
