#pragma once
// Which version of the program is the latest for each release line, as the server last said, and
// when each release was first seen: so that the technician learns whether a remote computer runs an
// older version, whether it can update without anyone there accepting, and since when.
//
// Main thread only; the tables have no lock.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/foundation/remote_info.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class UserDefaults;

class ReleaseInfo {
public:
    // Release lines: "windows", "mac-sierra" (macOS below 10.15), "mac-legacy" (10.15 up to below 12.3)
    // and "mac" (12.3 and later). The server may name others; they are kept all the same.
    explicit ReleaseInfo(UserDefaults& defaults);
    // The process's tables, on the standard defaults.
    static ReleaseInfo& shared();

    // The "releases" object of a server answer (possibly absent): takes each member whose value is a
    // version of one to four dot-separated groups of one to six digits, notes when a release is seen
    // for the first time, and then forgets first sightings older than 365 days.
    void storeReleases(const std::optional<Json>& value);

    const std::map<std::string, std::string>& latestReleases() const { return latest_; }

    // The latest version of the line when it is newer than the version, else none.
    std::optional<std::string> newerRelease(std::string_view version, std::string_view line) const;
    // "Newer version available: <latest>", followed by "Updates only when someone accepts it there." when
    // the computer cannot update quietly; no lines when nothing newer is known.
    std::vector<std::string> newerVersionLines(std::string_view version, std::string_view line) const;
    // Since when a version newer than the given one has been known: the earliest first sighting of
    // one; now when none has a sighting; none when nothing newer is known.
    std::optional<dispatch::WallTime> newerReleaseSince(std::string_view version, std::string_view line);

private:
    void load();

    UserDefaults& defaults_;
    std::map<std::string, std::string> latest_;
    std::optional<std::map<std::string, std::map<std::string, double>>> seen_;  // loaded on first use
};

// The release line of a remote computer: "windows" for Windows, a macOS line by the version at the
// end of its os text, none otherwise.
std::optional<std::string> releasePlatform(const RemoteInfo& info);

// Whether a computer of that version updates without anyone there accepting it.
bool canUpdateQuietly(std::string_view version, std::string_view line);

// This program's short version.
std::string appVersion();

}  // namespace kn
