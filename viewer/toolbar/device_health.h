#pragma once
// A remote computer's plain health values (free disk, memory pressure, last start, backups) and the
// rows the health badge and panels show, each with its verdict. The rows are computed for a given
// moment, so age-based verdicts follow the clock of whoever draws them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"

namespace kn {

struct DeviceHealth {
    enum class Level { fine, warning, critical };
    struct Row {
        std::string title, value;
        Level level = Level::fine;
        std::optional<std::string> warning;
        bool operator==(const Row&) const = default;
    };

    std::optional<std::int64_t> diskFree, diskTotal;
    std::optional<std::int64_t> pressure;
    std::optional<double> boot;        // seconds since 1970
    std::optional<bool> backupOn;
    std::optional<double> lastBackup;  // seconds since 1970
    // The program's version there and its release platform ("windows", "mac", "linux" ...), from the
    // session's or the saved computer's facts.
    std::optional<std::string> appVersion, platform;

    // A copy with the version and platform set when both are known and the version is not empty.
    DeviceHealth withApp(const std::optional<std::string>& version, const std::optional<std::string>& platform) const;

    // The values of a "health" message (or a report without "t"); a key of the wrong kind counts as
    // absent. None when nothing is known.
    static std::optional<DeviceHealth> read(const Json& values);

    // One row per known value, for the moment `now` (seconds since 1970).
    std::vector<Row> rows(double now) const;
    std::vector<Row> warningRows(double now) const;
    bool hasCritical(double now) const;
};

// "12.3 GB": bytes in decimal units, as file sizes are written.
std::string byteCountText(std::int64_t bytes);
// "3 days ago", "5 minutes ago", "now": how long ago, in the largest whole unit.
std::string agoText(double seconds);
// "As of 5 minutes ago": the age of health values that describe the moment `asOf`.
std::string healthAgeText(double asOf, double now);

}  // namespace kn
