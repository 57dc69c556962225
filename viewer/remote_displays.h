#pragma once
// The host's display list as the viewer reads it: the screen modes of a display, the shown display's
// mode in use and "changed" flag, its size, and the virtual monitors. All of it is peer input: an entry
// that cannot be used is skipped, nothing throws, and every list is read only up to a bound.
//
// A mode the host gave no "key" is keyed "id:" and its number, in one form everywhere (the key sent
// back to the host, the mode in use, the comparison after a resize).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"

namespace kn::displays {

inline constexpr std::size_t kMaxDisplays = 64;
inline constexpr std::size_t kMaxModes = 4096;

struct RemoteMode {
    std::int64_t modeID = 0;
    std::string key;
    std::int64_t w = 0, h = 0, pw = 0, ph = 0;
    bool hiDPI = false;
    std::int64_t hz = 0;
    bool operator==(const RemoteMode&) const = default;
};

// "id:" and the number.
std::string idKey(std::int64_t modeID);
// None without a numeric "id", "w" and "h"; a "key" that is not text reads as the id key.
std::optional<RemoteMode> readMode(const Json& dictionary);

// The first entry whose "id" is a text equal to `current`; none when there is none.
const Json* shownDisplay(const Json& displays, const std::string& current);
std::vector<RemoteMode> currentModes(const Json& displays, const std::string& current);
bool currentDisplayChanged(const Json& displays, const std::string& current);
std::optional<std::string> currentModeKey(const Json& displays, const std::string& current);
// 0 × 0 for "0", a missing display or a size not above 0.
std::pair<double, double> currentDisplaySize(const Json& displays, const std::string& current);
// The "id" texts of the virtual monitors, in list order.
std::vector<std::string> virtualMonitors(const Json& displays);
std::optional<std::string> virtualMonitorToRemove(const Json& displays, const std::string& current);

// A display list from the host: an array of objects, at most kMaxDisplays of them. None (refused) for
// anything else.
std::optional<Json> readDisplayList(const Json& list);

}  // namespace kn::displays
