#include "viewer/remote_displays.h"

#include <algorithm>
#include <cmath>

namespace kn::displays {

namespace {

// A whole number from a peer (the fraction dropped); none for anything but a finite number in range.
std::optional<std::int64_t> whole(const Json& dictionary, const char* key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end()) return std::nullopt;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
        return it->get<std::int64_t>();
    }
    if (!it->is_number_float()) return std::nullopt;
    double v = std::trunc(it->get<double>());
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::string idKey(std::int64_t modeID) { return "id:" + std::to_string(modeID); }

std::optional<RemoteMode> readMode(const Json& d) {
    if (!d.is_object()) return std::nullopt;
    auto id = whole(d, "id"), w = whole(d, "w"), h = whole(d, "h");
    if (!id || !w || !h) return std::nullopt;
    RemoteMode m;
    m.modeID = *id;
    m.w = *w;
    m.h = *h;
    auto key = d.find("key");
    m.key = key != d.end() && key->is_string() ? key->get<std::string>() : idKey(*id);
    m.pw = whole(d, "pw").value_or(0);
    m.ph = whole(d, "ph").value_or(0);
    auto hidpi = d.find("hidpi");
    m.hiDPI = hidpi != d.end() && hidpi->is_boolean() && hidpi->get<bool>();
    m.hz = whole(d, "hz").value_or(0);
    return m;
}

const Json* shownDisplay(const Json& displays, const std::string& current) {
    if (!displays.is_array()) return nullptr;
    std::size_t seen = 0;
    for (const auto& d : displays) {
        if (++seen > kMaxDisplays) break;
        if (!d.is_object()) continue;
        auto id = d.find("id");
        if (id != d.end() && id->is_string() && id->get_ref<const std::string&>() == current) return &d;
    }
    return nullptr;
}

std::vector<RemoteMode> currentModes(const Json& displays, const std::string& current) {
    const Json* d = shownDisplay(displays, current);
    if (!d) return {};
    auto modes = d->find("modes");
    if (modes == d->end() || !modes->is_array()) return {};
    std::vector<RemoteMode> out;
    std::size_t seen = 0;
    for (const auto& m : *modes) {
        if (++seen > kMaxModes) break;
        if (auto mode = readMode(m)) out.push_back(std::move(*mode));
    }
    return out;
}

bool currentDisplayChanged(const Json& displays, const std::string& current) {
    const Json* d = shownDisplay(displays, current);
    if (!d) return false;
    auto changed = d->find("changed");
    return changed != d->end() && changed->is_boolean() && changed->get<bool>();
}

std::optional<std::string> currentModeKey(const Json& displays, const std::string& current) {
    const Json* d = shownDisplay(displays, current);
    if (!d) return std::nullopt;
    auto key = d->find("modeKey");
    if (key != d->end() && key->is_string()) return key->get<std::string>();
    if (auto mode = whole(*d, "mode")) return idKey(*mode);
    return std::nullopt;
}

std::pair<double, double> currentDisplaySize(const Json& displays, const std::string& current) {
    if (current == "0") return {0, 0};
    const Json* d = shownDisplay(displays, current);
    if (!d) return {0, 0};
    auto w = d->find("width"), h = d->find("height");
    if (w == d->end() || h == d->end() || !w->is_number() || !h->is_number()) return {0, 0};
    const double width = w->get<double>(), height = h->get<double>();
    if (!(width > 0) || !(height > 0)) return {0, 0};
    return {width, height};
}

std::vector<std::string> virtualMonitors(const Json& displays) {
    std::vector<std::string> out;
    if (!displays.is_array()) return out;
    std::size_t seen = 0;
    for (const auto& d : displays) {
        if (++seen > kMaxDisplays) break;
        if (!d.is_object()) continue;
        auto v = d.find("virtual");
        auto id = d.find("id");
        if (v != d.end() && v->is_boolean() && v->get<bool>() && id != d.end() && id->is_string()) out.push_back(id->get<std::string>());
    }
    return out;
}

std::optional<std::string> virtualMonitorToRemove(const Json& displays, const std::string& current) {
    auto all = virtualMonitors(displays);
    if (std::ranges::find(all, current) != all.end()) return current;
    if (all.empty()) return std::nullopt;
    return all.front();
}

std::optional<Json> readDisplayList(const Json& list) {
    if (!list.is_array() || list.size() > kMaxDisplays) return std::nullopt;
    for (const auto& d : list)
        if (!d.is_object()) return std::nullopt;
    return list;
}

}  // namespace kn::displays
