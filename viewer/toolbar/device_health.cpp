#include "viewer/toolbar/device_health.h"

#include <cmath>
#include <cstdio>

namespace kn {

namespace {

std::optional<std::int64_t> whole(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v) || std::fabs(v) > 9e18) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

std::optional<double> seconds(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v) || std::fabs(v) > 1e13) return std::nullopt;
    return v;
}

constexpr double kDay = 86'400;

}  // namespace

std::optional<DeviceHealth> DeviceHealth::read(const Json& values) {
    if (!values.is_object()) return std::nullopt;
    DeviceHealth h;
    h.diskFree = whole(values, "diskFree");
    h.diskTotal = whole(values, "diskTotal");
    h.pressure = whole(values, "pressure");
    h.boot = seconds(values, "boot");
    if (auto it = values.find("backupOn"); it != values.end() && it->is_boolean()) h.backupOn = it->get<bool>();
    h.lastBackup = seconds(values, "lastBackup");
    if (!h.diskFree && !h.diskTotal && !h.pressure && !h.boot && !h.backupOn && !h.lastBackup) return std::nullopt;
    return h;
}

DeviceHealth DeviceHealth::withApp(const std::optional<std::string>& version, const std::optional<std::string>& platform) const {
    DeviceHealth out = *this;
    if (version && !version->empty() && platform) {
        out.appVersion = version;
        out.platform = platform;
    }
    return out;
}

std::string healthAgeText(double asOf, double now) { return "As of " + agoText(now - asOf); }

std::string byteCountText(std::int64_t bytes) {
    const double b = static_cast<double>(bytes);
    const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    if (std::fabs(b) < 1000) return std::to_string(bytes) + " bytes";
    double v = b / 1000;
    int unit = 0;
    while (std::fabs(v) >= 1000 && unit < 4) {
        v /= 1000;
        ++unit;
    }
    char out[48];
    // Whole kilobytes and megabytes; one decimal from gigabytes on.
    if (unit < 2) std::snprintf(out, sizeof out, "%.0f %s", v, units[unit]);
    else std::snprintf(out, sizeof out, "%.1f %s", v, units[unit]);
    return out;
}

std::string agoText(double s) {
    if (!std::isfinite(s) || s < 60) return "now";
    auto text = [](double n, const char* unit) {
        const auto whole = static_cast<long long>(n);
        return std::to_string(whole) + " " + unit + (whole == 1 ? "" : "s") + " ago";
    };
    if (s < 3600) return text(s / 60, "minute");
    if (s < kDay) return text(s / 3600, "hour");
    return text(s / kDay, "day");
}

std::vector<DeviceHealth::Row> DeviceHealth::rows(double now) const {
    std::vector<Row> out;
    if (diskFree && diskTotal && *diskTotal > 0) {
        const double free = static_cast<double>(*diskFree), share = free / static_cast<double>(*diskTotal);
        Row r{"Disk", byteCountText(*diskFree) + " free of " + byteCountText(*diskTotal), Level::fine, std::nullopt};
        if (share < 0.05 || free < 5e9) {
            r.level = Level::critical;
            r.warning = "Disk almost full: " + byteCountText(*diskFree) + " free";
        } else if (free < 20e9 || (free < 50e9 && share < 0.1)) {
            r.level = Level::warning;
            r.warning = "Disk getting full: " + byteCountText(*diskFree) + " free";
        }
        out.push_back(std::move(r));
    }
    if (pressure) {
        if (*pressure > 3) out.push_back({"Memory", "Pressure critical", Level::critical, "Memory pressure critical"});
        else if (*pressure == 2) out.push_back({"Memory", "Pressure elevated", Level::warning, "Memory pressure elevated"});
        else out.push_back({"Memory", "Pressure normal", Level::fine, std::nullopt});
    }
    if (boot) {
        const double up = now - *boot;
        Row r{"Last restart", agoText(up), Level::fine, std::nullopt};
        if (up >= 21 * kDay) {
            r.level = Level::warning;
            r.warning = "Not restarted for " + std::to_string(static_cast<long long>(up / kDay)) + " days";
        }
        out.push_back(std::move(r));
    }
    if (backupOn) {
        if (!*backupOn) {
            out.push_back({"Backup", "Not set up", Level::fine, std::nullopt});
        } else if (!lastBackup) {
            out.push_back({"Backup", "None yet", Level::warning, "Backups are on, but none has finished yet"});
        } else {
            const std::string ago = agoText(now - *lastBackup);
            Row r{"Backup", ago, Level::fine, std::nullopt};
            if (now - *lastBackup >= 7 * kDay) {
                r.level = Level::warning;
                r.warning = "Last backup " + ago;
            }
            out.push_back(std::move(r));
        }
    }
    if (appVersion) out.push_back({"Kestrelon", *appVersion, Level::fine, std::nullopt});
    return out;
}

std::vector<DeviceHealth::Row> DeviceHealth::warningRows(double now) const {
    std::vector<Row> out;
    for (auto& r : rows(now))
        if (r.warning) out.push_back(std::move(r));
    return out;
}

bool DeviceHealth::hasCritical(double now) const {
    for (const auto& r : rows(now))
        if (r.level == Level::critical) return true;
    return false;
}

}  // namespace kn
