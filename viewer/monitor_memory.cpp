#include "viewer/monitor_memory.h"

#include <algorithm>
#include <cmath>

namespace kn::monitors {

namespace {

std::int64_t integer(const Json& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end() || !it->is_number()) return 0;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return 0;
    return static_cast<std::int64_t>(std::clamp(std::trunc(v), -1e15, 1e15));
}

std::optional<std::string> text(const Json& d, const char* key) {
    if (!d.is_object()) return std::nullopt;
    auto it = d.find(key);
    if (it == d.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<bool> flag(const Json& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::vector<std::int64_t>> side(const Json& d) {
    auto it = d.find("side");
    if (it == d.end() || !it->is_array()) return std::nullopt;
    std::vector<std::int64_t> out;
    for (const auto& v : *it) {
        if (!v.is_number() || out.size() >= 2) return std::nullopt;
        out.push_back(static_cast<std::int64_t>(v.get<double>()));
    }
    return out;
}

int sign(std::int64_t v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

const Json& emptyObject() {
    static const Json empty = Json::object();
    return empty;
}

}  // namespace

std::string monitorName(const Json& value) {
    if (!value.is_string()) return {};
    const auto& s = value.get_ref<const std::string&>();
    constexpr std::string_view prefix = "Main display (";
    if (s.size() >= prefix.size() + 1 && s.starts_with(prefix) && s.ends_with(")")) return s.substr(prefix.size(), s.size() - prefix.size() - 1);
    return s;
}

bool orderByPosition(const Json& a, const Json& b) {
    const auto ax = integer(a, "x"), bx = integer(b, "x");
    return ax < bx || (ax == bx && integer(a, "y") < integer(b, "y"));
}

std::vector<Json> monitorEntries(const Json& list) {
    std::vector<Json> out;
    if (!list.is_array()) return out;
    std::vector<const Json*> displays;
    for (const auto& d : list) displays.push_back(d.is_object() ? &d : &emptyObject());
    const Json* main = nullptr;
    for (const Json* d : displays)
        if (flag(*d, "primary").value_or(false)) {
            main = d;
            break;
        }
    if (!main && !displays.empty()) main = displays.front();
    std::vector<const Json*> ordered = displays;
    std::stable_sort(ordered.begin(), ordered.end(), [](const Json* a, const Json* b) { return orderByPosition(*a, *b); });
    for (const Json* d : displays) {
        Json e = Json::object();
        e["id"] = text(*d, "id").value_or("");
        e["name"] = text(*d, "name").value_or("");
        e["width"] = integer(*d, "width");
        e["height"] = integer(*d, "height");
        e["primary"] = flag(*d, "primary").value_or(false);
        e["side"] = Json::array({sign(integer(*d, "x") - integer(*main, "x")), sign(integer(*d, "y") - integer(*main, "y"))});
        e["x"] = integer(*d, "x");
        e["y"] = integer(*d, "y");
        e["index"] = std::int64_t(std::find(ordered.begin(), ordered.end(), d) - ordered.begin()) + 1;
        e["count"] = std::int64_t(displays.size());
        if (auto uuid = text(*d, "uuid"); uuid && !uuid->empty()) e["uuid"] = *uuid;
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<std::size_t> entryIndex(const Json& list, const Json& display) {
    if (!list.is_array()) return std::nullopt;
    const auto id = display.is_object() ? text(display, "id") : std::nullopt;
    for (std::size_t i = 0; i < list.size(); ++i)
        if ((list[i].is_object() ? text(list[i], "id") : std::nullopt) == id) return i;
    return std::nullopt;
}

std::optional<std::size_t> currentDisplayIndex(const Json& list, const std::string& current) {
    if (!list.is_array()) return std::nullopt;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (auto id = list[i].is_object() ? text(list[i], "id") : std::nullopt; id && *id == current) return i;
    return std::nullopt;
}

bool displayIsListed(const Json& list, const std::string& id) { return currentDisplayIndex(list, id).has_value(); }

std::vector<Json> sameNameEntries(const std::vector<Json>& entries, const Json& record) {
    std::vector<Json> out;
    for (const auto& e : entries)
        if (nameAndSideMatch(e, record)) out.push_back(e);
    return out;
}

bool nameAndSideMatch(const Json& entry, const Json& record) {
    const auto recorded = monitorName(record.is_object() && record.contains("name") ? record["name"] : Json());
    if (recorded.empty()) return false;
    if (monitorName(entry.contains("name") ? entry["name"] : Json()) != recorded) return false;
    return side(entry) == side(record);
}

Score monitorScore(const Json& e, const Json& record) {
    if (!record.is_object()) return {text(e, "id"), 0};
    int score = 0;
    const auto recorded = monitorName(record.contains("name") ? record["name"] : Json());
    if (!recorded.empty() && recorded == monitorName(e.contains("name") ? e["name"] : Json())) score += 4;
    if (integer(e, "width") == integer(record, "width") && integer(e, "height") == integer(record, "height")) score += 2;
    if (flag(e, "primary") == flag(record, "primary")) score += 1;
    if (side(e) == side(record)) score += integer(e, "x") == integer(record, "x") && integer(e, "y") == integer(record, "y") ? 3 : 2;
    if (text(e, "id") == text(record, "id")) score += 1;
    if (integer(e, "index") == integer(record, "index") && integer(e, "count") == integer(record, "count")) score += 1;
    return {text(e, "id"), score};
}

std::optional<std::string> findRememberedMonitor(const Json& record, const Json& list) {
    if (!list.is_array() || list.size() < 2 || !record.is_object()) return std::nullopt;
    if (flag(record, "all").value_or(false)) return "0";
    if (auto uuid = text(record, "uuid")) {
        for (const auto& d : list)
            if (text(d, "uuid") == uuid) return text(d, "id");
        const bool othersHaveUUIDs = std::ranges::any_of(list, [](const Json& d) { return text(d, "uuid").has_value(); });
        if (othersHaveUUIDs) {
            std::optional<std::string> found;
            int matches = 0;
            for (const auto& e : monitorEntries(list))
                if (nameAndSideMatch(e, record)) {
                    ++matches;
                    found = text(e, "id");
                }
            return matches == 1 ? found : std::nullopt;
        }
    }
    std::vector<Score> scores;
    for (const auto& e : monitorEntries(list)) scores.push_back(monitorScore(e, record));
    std::stable_sort(scores.begin(), scores.end(), [](const Score& a, const Score& b) { return a.score > b.score; });
    if (scores.front().score < 4) return std::nullopt;
    if (scores.size() > 1 && scores[1].score >= scores[0].score) return std::nullopt;
    return scores.front().id;
}

std::optional<Json> remembered(const UserDefaults& defaults, const std::string& remoteID) {
    auto all = defaults.dictionary(kSettingKey);
    if (!all) return std::nullopt;
    auto it = all->find(remoteID);
    if (it == all->end() || !it->is_object()) return std::nullopt;
    return *it;
}

Json withRemembered(Json all, const std::string& remoteID, Json record, double now) {
    if (!all.is_object()) all = Json::object();
    record["at"] = now;
    all[remoteID] = std::move(record);
    while (all.size() > kRememberedComputers) {
        auto oldest = all.end();
        double oldestAt = INFINITY;
        for (auto it = all.begin(); it != all.end(); ++it) {
            const double at = it->is_object() && (*it).contains("at") && (*it)["at"].is_number() ? (*it)["at"].get<double>() : -INFINITY;
            if (at < oldestAt) {
                oldestAt = at;
                oldest = it;
            }
        }
        if (oldest == all.end()) break;
        all.erase(oldest);
    }
    return all;
}

void remember(UserDefaults& defaults, const std::string& remoteID, Json record, double now) {
    (void)defaults.set(kSettingKey, withRemembered(defaults.dictionary(kSettingKey).value_or(Json::object()), remoteID,
                                                   std::move(record), now));
}

}  // namespace kn::monitors
