#pragma once
// The team's policy as the account server hands it out, and its stored form.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/json.h"

namespace kn {

struct TeamPolicy {
    bool recordSessions = false;
    std::optional<std::int64_t> recordingDays;
    bool aiSummaries = false;
    std::optional<bool> passwordExport;

    friend bool operator==(const TeamPolicy&, const TeamPolicy&) = default;

    // From the server's "policy" object: "record_sessions", "recording_days" (a number above 0),
    // "ai_summaries", "password_export"; a value of the wrong kind reads as false or none. None for
    // none; an empty object gives a policy with everything false or none. A value that is not an
    // object counts as none.
    static std::optional<TeamPolicy> parse(const std::optional<Json>& object);

    // The stored form: "recordSessions", "recordingDays", "aiSummaries", "passwordExport" (absent
    // optionals are left out).
    Json toJson() const;
    static std::optional<TeamPolicy> fromJson(const Json& json);

    // "record false, keep – days, AI summaries false, password export true" (none: "true").
    std::string logText() const;
};

}  // namespace kn
