#pragma once
// The monitor shown last time on a remote computer, remembered by its qualities (name, size, main flag,
// side of the main display, position, order, UUID) because the remote system's display IDs can change
// between sessions, and found again in a later display list by a score. Pure functions over the host's
// display list (peer input: every field is read by its type, a wrong one counts as missing) and the
// per-computer record in the settings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/defaults/user_defaults.h"

namespace kn::monitors {

inline constexpr std::size_t kRememberedComputers = 500;
inline constexpr const char* kSettingKey = "sessionMonitorPerComputer";

// The name for matching: "Main display (X)" reads as X; empty for anything but text.
std::string monitorName(const Json& value);
// x before y: smaller "x", or equal "x" and smaller "y".
bool orderByPosition(const Json& a, const Json& b);
// The record of each display of the list, in the list's order (displays that are not objects give an
// empty object).
std::vector<Json> monitorEntries(const Json& list);
bool nameAndSideMatch(const Json& entry, const Json& record);
// The records among `entries`, in their order, whose name and side match the remembered one.
std::vector<Json> sameNameEntries(const std::vector<Json>& entries, const Json& record);
// The place of the first display of the list whose "id" text equals the display's (two displays without
// an id text count as equal); none when no display matches.
std::optional<std::size_t> entryIndex(const Json& list, const Json& display);
// The place of the display `current` names; displays without an id text are skipped.
std::optional<std::size_t> currentDisplayIndex(const Json& list, const std::string& current);
bool displayIsListed(const Json& list, const std::string& id);
struct Score {
    std::optional<std::string> id;
    int score = 0;
};
Score monitorScore(const Json& entry, const Json& record);
// The display to show again, "0" for all of them, or none.
std::optional<std::string> findRememberedMonitor(const Json& record, const Json& list);

// The per-computer record in the settings: read, and stored with "at" (seconds since 1970), keeping
// the newest kRememberedComputers computers.
std::optional<Json> remembered(const UserDefaults& defaults, const std::string& remoteID);
// The settings' map with the record put in (and the oldest dropped beyond the bound).
Json withRemembered(Json all, const std::string& remoteID, Json record, double now);
void remember(UserDefaults& defaults, const std::string& remoteID, Json record, double now);

}  // namespace kn::monitors
