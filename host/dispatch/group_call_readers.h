#pragma once
// Readers of what a group call's hub sends a member: the people in the call ("call-group"), the
// successor plan ("call-successor") and the call's polls ("call-polls"). Each caps every list and text
// it keeps, so that nothing a peer sends grows without bound.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/controller/group_call_hub.h"
#include "platform/base/json.h"

namespace kn {

// One participant as the hub reports it.
struct GroupPerson {
    static constexpr std::size_t kMaxName = 80;
    int slot = 0;
    std::string name;
    bool mic = true, camera = false, speaking = false, ringing = false, hand = false, cohost = false, held = false;
    bool operator==(const GroupPerson&) const = default;
};

inline constexpr std::size_t kMaxGroupPeopleRead = 15;

// A value of the wrong kind counts as missing; a name is cut to its first 80 characters.
GroupPerson readGroupPerson(const Json& object);
// The first 15 objects of the list (other entries are skipped).
std::vector<GroupPerson> readGroupPeople(const Json& list);

// The successor plan of a "call-successor" message; none when it does not decode (no list of people
// with a text "id" each, too many people, or over the size cap).
inline constexpr std::size_t kMaxPlanPeople = 64;
inline constexpr std::size_t kMaxPlanBytes = 256 * 1024;
std::optional<HubPlan> readHubPlan(const Json& message);

// The polls of a "call-polls" message: each an object with a text "question"; at most 20, each under
// the size cap. None when "polls" is no list.
inline constexpr std::size_t kMaxPolls = 20;
inline constexpr std::size_t kMaxPollBytes = 16 * 1024;
std::optional<std::vector<Json>> readCallPolls(const Json& message);

}  // namespace kn
