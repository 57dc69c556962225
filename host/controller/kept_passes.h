#pragma once
// The passes of the host's sessions kept across the program's own restart (an update, a restart): one
// JSON object in a small file, written just before the quit and read back (and deleted) by the next
// start, so that returning technicians are admitted without a new question within 300 s.
//
// Dates are seconds since 1 January 2001 UTC; UUIDs are written upper-case; an empty optional key is
// left out, never null. Reading is strict: a missing or mistyped key rejects the whole file.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

struct KeptPass {
    std::string token;
    double expires = 0;  // seconds since 2001
    std::string name, company, phone, email, website;
    std::optional<std::string> verifiedCompany, verifiedDomain;
    bool control = false;
    std::string mode = "screen";  // "screen", "files", "terminal" or "call"
    std::optional<Json> permissions;
    std::optional<std::string> logID;
    bool locked = false;
    bool quiet = false;
    std::optional<std::string> updateRun;
    // The caller the pass is bound to; a file of an older version has none (a bearer pass).
    std::optional<std::string> remoteID;
    bool operator==(const KeptPass&) const = default;
};

struct KeptPasses {
    double saved = 0;
    std::vector<KeptPass> passes;
    std::map<std::string, std::string> extraWindows;  // extra window's token -> session-log entry
    bool operator==(const KeptPasses&) const = default;
};

// The file's size, pass count and text length caps (a bigger file is refused before it is parsed).
inline constexpr std::size_t kKeptPassesMaxBytes = 1 << 20;
inline constexpr std::size_t kKeptPassesMaxEntries = 1000;

// Seconds since 1 January 2001 UTC and back.
double secondsSince2001(dispatch::WallTime time);
dispatch::WallTime fromSecondsSince2001(double seconds);

std::string encodeKeptPasses(const KeptPasses& kept);
Result<KeptPasses> decodeKeptPasses(std::string_view bytes);

}  // namespace kn
