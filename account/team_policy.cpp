#include "account/team_policy.h"

namespace kn {

std::optional<TeamPolicy> TeamPolicy::parse(const std::optional<Json>& object) {
    if (!object || !object->is_object()) return std::nullopt;
    const Json& o = *object;
    TeamPolicy policy;
    if (auto it = o.find("record_sessions"); it != o.end() && it->is_boolean()) policy.recordSessions = it->get<bool>();
    if (auto it = o.find("recording_days"); it != o.end() && it->is_number() && it->get<double>() > 0)
        policy.recordingDays = static_cast<std::int64_t>(it->get<double>());
    if (auto it = o.find("ai_summaries"); it != o.end() && it->is_boolean()) policy.aiSummaries = it->get<bool>();
    if (auto it = o.find("password_export"); it != o.end() && it->is_boolean()) policy.passwordExport = it->get<bool>();
    return policy;
}

Json TeamPolicy::toJson() const {
    Json json{{"recordSessions", recordSessions}, {"aiSummaries", aiSummaries}};
    if (recordingDays) json["recordingDays"] = *recordingDays;
    if (passwordExport) json["passwordExport"] = *passwordExport;
    return json;
}

std::optional<TeamPolicy> TeamPolicy::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    auto record = json.find("recordSessions");
    auto ai = json.find("aiSummaries");
    if (record == json.end() || !record->is_boolean() || ai == json.end() || !ai->is_boolean()) return std::nullopt;
    TeamPolicy policy;
    policy.recordSessions = record->get<bool>();
    policy.aiSummaries = ai->get<bool>();
    if (auto it = json.find("recordingDays"); it != json.end()) {
        if (!it->is_number_integer()) return std::nullopt;
        policy.recordingDays = it->get<std::int64_t>();
    }
    if (auto it = json.find("passwordExport"); it != json.end()) {
        if (!it->is_boolean()) return std::nullopt;
        policy.passwordExport = it->get<bool>();
    }
    return policy;
}

std::string TeamPolicy::logText() const {
    auto yes = [](bool value) { return value ? std::string("true") : std::string("false"); };
    return "record " + yes(recordSessions) + ", keep " +
           (recordingDays ? std::to_string(*recordingDays) : std::string("\u2013")) + " days, AI summaries " +
           yes(aiSummaries) + ", password export " + yes(passwordExport.value_or(true));
}

}  // namespace kn
