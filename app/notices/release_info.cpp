#include "app/notices/release_info.h"

#include <chrono>

#include "app/foundation/numeric_compare.h"
#include "app/version.h"
#include "platform/defaults/user_defaults.h"
#include "platform/text/localized.h"
#include "platform/text/patterns.h"
#include "platform/text/text.h"

namespace kn {

namespace {

constexpr std::string_view versionPattern = R"(^\d{1,6}(\.\d{1,6}){0,3}$)";
constexpr const char* seenKey = "releasesSeen";
constexpr double forgetAfter = 31'536'000;  // 365 days

double secondsNow() { return std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count(); }

bool below(std::string_view a, std::string_view b) { return compareNumeric(a, b) < 0; }

}  // namespace

ReleaseInfo::ReleaseInfo(UserDefaults& defaults) : defaults_(defaults) {}

ReleaseInfo& ReleaseInfo::shared() {
    static ReleaseInfo instance(UserDefaults::standard());
    return instance;
}

void ReleaseInfo::load() {
    if (seen_) return;
    seen_.emplace();
    auto stored = defaults_.dictionary(seenKey);
    if (!stored) return;
    std::map<std::string, std::map<std::string, double>> table;
    for (const auto& [line, versions] : stored->items()) {
        if (!versions.is_object()) return;  // another shape counts as nothing stored
        auto& inner = table[line];
        for (const auto& [version, at] : versions.items()) {
            if (!at.is_number()) return;
            inner[version] = at.get<double>();
        }
    }
    *seen_ = std::move(table);
}

void ReleaseInfo::storeReleases(const std::optional<Json>& value) {
    if (!value || !value->is_object()) return;
    load();
    double now = secondsNow();
    bool changed = false;
    for (const auto& [line, item] : value->items()) {
        if (!item.is_string()) continue;
        const auto& version = item.get_ref<const std::string&>();
        if (!text::matches(versionPattern, version)) continue;
        latest_[line] = version;
        auto& inner = (*seen_)[line];
        if (inner.contains(version)) continue;
        inner[version] = now;
        changed = true;
    }
    if (!changed) return;
    Json stored = Json::object();
    for (auto& [line, inner] : *seen_) {
        std::erase_if(inner, [&](const auto& entry) { return entry.second <= now - forgetAfter; });
        stored[line] = Json::object();
        for (const auto& [version, at] : inner) stored[line][version] = at;
    }
    (void)defaults_.set(seenKey, std::move(stored));
}

std::optional<std::string> ReleaseInfo::newerRelease(std::string_view version, std::string_view line) const {
    auto it = latest_.find(std::string(line));
    if (it == latest_.end() || !below(version, it->second)) return std::nullopt;
    return it->second;
}

std::vector<std::string> ReleaseInfo::newerVersionLines(std::string_view version, std::string_view line) const {
    auto latest = newerRelease(version, line);
    if (!latest) return {};
    std::vector<std::string> lines{text::localized("Newer version available: ") + *latest};
    if (!canUpdateQuietly(version, line)) lines.push_back(text::localized("Updates only when someone accepts it there."));
    return lines;
}

std::optional<dispatch::WallTime> ReleaseInfo::newerReleaseSince(std::string_view version, std::string_view line) {
    if (!newerRelease(version, line)) return std::nullopt;
    load();
    std::optional<double> earliest;
    if (auto it = seen_->find(std::string(line)); it != seen_->end()) {
        for (const auto& [seenVersion, at] : it->second)
            if (below(version, seenVersion) && (!earliest || at < *earliest)) earliest = at;
    }
    if (!earliest) return dispatch::wallNow();
    return dispatch::WallTime(
        std::chrono::duration_cast<dispatch::WallTime::duration>(std::chrono::duration<double>(*earliest)));
}

std::optional<std::string> releasePlatform(const RemoteInfo& info) {
    if (info.isWindows()) return "windows";
    if (!info.isMac()) return std::nullopt;
    std::string_view os = info.os;
    auto end = os.find_last_not_of(' ');
    if (end == std::string_view::npos) return std::nullopt;
    os = os.substr(0, end + 1);
    auto start = os.find_last_of(' ');
    std::string_view last = start == std::string_view::npos ? os : os.substr(start + 1);
    auto points = text::codePoints(last);
    if (points.empty() || !text::isNumber(points.front())) return std::nullopt;
    if (below(last, "10.15")) return "mac-sierra";
    if (below(last, "12.3")) return "mac-legacy";
    return "mac";
}

bool canUpdateQuietly(std::string_view version, std::string_view line) {
    return !below(version, line == "windows" ? "0.20.95" : "0.20.353");
}

std::string appVersion() { return kVersion; }

}  // namespace kn
