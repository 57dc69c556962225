#pragma once
// Small pure helpers the controller's message handling, statistics and colour test use to turn host
// messages and measurements into values. None sends anything; all run on the caller's thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connect/far_relay_probe.h"
#include "platform/base/json.h"
#include "platform/defaults/user_defaults.h"
#include "platform/webrtc/webrtc_types.h"

namespace kn {

// The parts between "/" and "\" (paths of both kinds of computers). After `maxSplits` splits the rest
// stays whole in one last part. With `omitEmpty` a separator right after another or at the start makes
// no part and counts as no split, and an empty last part is dropped. A negative `maxSplits` counts as 0.
std::vector<std::string> splitPath(std::string_view text, int maxSplits, bool omitEmpty);

// (path, folder flag) for each object with a text "path"; the flag is the Boolean "dir", else false.
std::vector<std::pair<std::string, bool>> readPathList(const Json& list);
// (level, text) for each object: "level" (default "info"), "text" (default empty).
std::vector<std::pair<std::string, std::string>> readSystemWarnings(const Json& list);
// The entries of an object whose values are Booleans.
std::map<std::string, bool> boolValues(const Json& message);

std::optional<std::string> percentText(std::optional<double> fraction);        // 0.5 -> "50 %"
std::optional<std::string> unlockedText(const std::optional<std::string>& account);
std::optional<std::chrono::system_clock::time_point> dateFromSeconds(std::optional<double> seconds);
std::optional<std::string> parenthesized(const std::optional<std::string>& text);  // " (text)"
std::optional<std::int64_t> milliseconds(std::optional<double> seconds);       // halves away from zero
// Whether the interval is at least 1/r s, r = 6, 8, 10, 14, 20 for "sessionPriority" 0 to 4 (clamped).
std::optional<bool> meetsPriorityRate(std::optional<double> interval, const UserDefaults& defaults);

const webrtc::StatsEntry* firstTransportStats(const webrtc::StatsReport& report);
// transportStats is the connection glue's (connect/far_relay_probe.h).

// True when any channel of any sample differs from the matching one by more than 1.
bool colorsFarApart(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b);
// For each row (expected, received) the largest absolute channel difference; 0 for a row without
// channels, -1 for a row without received values.
int largestChannelDifference(const std::vector<int>& expected, const std::optional<std::vector<int>>& received);
std::vector<int> largestChannelDifferences(
    const std::vector<std::pair<std::vector<int>, std::optional<std::vector<int>>>>& rows);

// The third octet of each IPv4 address; addresses that are not IPv4 are skipped.
std::vector<int> vpnThirdOctets(const std::vector<std::string>& addresses);

// For each matching pair of (time in s, count) samples: the count's growth per second, never divided
// by less than 0.05 s.
std::vector<double> sampleRates(const std::vector<std::pair<double, double>>& first,
                                const std::vector<std::pair<double, double>>& second);

}  // namespace kn
