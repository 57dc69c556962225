#include "host/dispatch/group_call_readers.h"

#include <algorithm>
#include <cmath>

#include "platform/text/text.h"

namespace kn {

namespace {

bool flagOr(const Json& object, const char* key, bool fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::optional<std::string> shortText(const Json& object, const char* key, std::size_t maxBytes) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const auto& text = it->get_ref<const std::string&>();
    if (text.size() > maxBytes) return std::nullopt;
    return text;
}

// A number's integer value within the bounds; none for another kind or a value that is no number.
std::optional<std::int64_t> boundedInteger(const Json& value, std::int64_t low, std::int64_t high) {
    if (!value.is_number()) return std::nullopt;
    double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    d = std::clamp(std::trunc(d), static_cast<double>(low), static_cast<double>(high));
    return static_cast<std::int64_t>(d);
}

}  // namespace

GroupPerson readGroupPerson(const Json& object) {
    GroupPerson p;
    if (!object.is_object()) return p;
    if (auto it = object.find("slot"); it != object.end())
        if (auto slot = it->is_number_integer() ? boundedInteger(*it, -1'000'000, 1'000'000) : std::nullopt) p.slot = int(*slot);
    if (auto it = object.find("name"); it != object.end() && it->is_string())
        p.name = text::prefixCharacters(it->get_ref<const std::string&>().substr(0, GroupPerson::kMaxName * 64), GroupPerson::kMaxName);
    p.mic = flagOr(object, "mic", true);
    p.camera = flagOr(object, "camera", false);
    p.speaking = flagOr(object, "speaking", false);
    p.ringing = flagOr(object, "ringing", false);
    p.hand = flagOr(object, "hand", false);
    auto role = object.find("role");
    p.cohost = role != object.end() && role->is_string() && role->get_ref<const std::string&>() == "cohost";
    p.held = flagOr(object, "held", false);
    return p;
}

std::vector<GroupPerson> readGroupPeople(const Json& list) {
    std::vector<GroupPerson> people;
    if (!list.is_array()) return people;
    for (const auto& entry : list) {
        if (people.size() == kMaxGroupPeopleRead) break;
        if (entry.is_object()) people.push_back(readGroupPerson(entry));
    }
    return people;
}

std::optional<HubPlan> readHubPlan(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    auto people = message.find("people");
    if (people == message.end() || !people->is_array() || people->size() > kMaxPlanPeople) return std::nullopt;
    if (message.dump().size() > kMaxPlanBytes) return std::nullopt;
    HubPlan plan;
    for (const auto& entry : *people) {
        if (!entry.is_object()) return std::nullopt;
        auto id = shortText(entry, "id", 64);
        if (!id) return std::nullopt;
        plan.people.push_back({*id, shortText(entry, "lan", 256)});
    }
    if (auto it = message.find("epoch"); it != message.end())
        plan.epoch = int(boundedInteger(*it, 0, 1'000'000).value_or(0));
    plan.call = shortText(message, "call", 64).value_or("");
    plan.steady = flagOr(message, "steady", false);
    plan.hub = shortText(message, "hub", 64);
    if (auto it = message.find("polls"); it != message.end() && (it->is_object() || it->is_array())) plan.polls = *it;
    plan.message = message;
    return plan;
}

std::optional<std::vector<Json>> readCallPolls(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    auto list = message.find("polls");
    if (list == message.end() || !list->is_array()) return std::nullopt;
    std::vector<Json> polls;
    for (const auto& poll : *list) {
        if (polls.size() == kMaxPolls) break;
        if (!poll.is_object() || !shortText(poll, "question", 2000)) continue;
        if (poll.dump().size() > kMaxPollBytes) continue;
        polls.push_back(poll);
    }
    return polls;
}

}  // namespace kn
