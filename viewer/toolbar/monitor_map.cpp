#include "viewer/toolbar/monitor_map.h"

#include <algorithm>
#include <cmath>

namespace kn {

namespace {
constexpr double kMaxMagnitude = 1e9;

std::optional<double> integral(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v) || std::fabs(v) > kMaxMagnitude || v != std::trunc(v)) return std::nullopt;
    return v;
}
}  // namespace

MonitorDescription MonitorDescription::read(const Json& value) {
    MonitorDescription d;
    if (!value.is_object()) return d;
    if (auto it = value.find("id"); it != value.end() && it->is_string()) d.id = it->get<std::string>();
    if (auto it = value.find("name"); it != value.end() && it->is_string()) d.name = it->get<std::string>();
    if (auto it = value.find("primary"); it != value.end() && it->is_boolean()) d.primary = it->get<bool>();
    if (auto v = integral(value, "width")) d.width = static_cast<long long>(*v);
    if (auto v = integral(value, "height")) d.height = static_cast<long long>(*v);
    if (auto v = integral(value, "x")) d.x = *v;
    if (auto v = integral(value, "y")) d.y = *v;
    if (auto v = integral(value, "w")) d.w = *v;
    if (auto v = integral(value, "h")) d.h = *v;
    return d;
}

std::vector<MonitorDescription> readMonitors(const Json& displays) {
    std::vector<MonitorDescription> out;
    if (!displays.is_array()) return out;
    for (const auto& d : displays) out.push_back(MonitorDescription::read(d));
    return out;
}

std::vector<MonitorSegment> monitorSegments(const std::vector<MonitorDescription>& monitors, const std::string& current) {
    std::vector<MonitorSegment> out;
    for (std::size_t i = 0; i < monitors.size(); ++i)
        out.push_back({std::to_string(i + 1), monitors[i].id, monitors[i].id == current});
    out.push_back({"rectangle.split.2x1", "0", current == "0"});
    return out;
}

std::vector<MonitorRow> monitorRows(const std::vector<MonitorDescription>& monitors, const std::string& current) {
    std::vector<MonitorRow> out;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        out.push_back({m.id == current ? "checkmark" : "display", std::to_string(i + 1) + "  " + m.name, m.primary,
                       std::to_string(m.width) + "×" + std::to_string(m.height), m.id});
    }
    return out;
}

std::vector<MonitorTile> monitorMap(const std::vector<MonitorDescription>& monitors, const std::string& current,
                                    double width, double height) {
    std::vector<MonitorTile> out;
    if (monitors.empty()) return out;
    // The union of the frames; a frame with a negative size counts as its standardised rectangle.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const auto& m : monitors) {
        minX = std::min({minX, m.x, m.x + m.w});
        minY = std::min({minY, m.y, m.y + m.h});
        maxX = std::max({maxX, m.x, m.x + m.w});
        maxY = std::max({maxY, m.y, m.y + m.h});
    }
    const double boxW = maxX - minX, boxH = maxY - minY;
    double scale = 1;
    if (boxW > 0 && boxH > 0) scale = 0.95 * std::min(width / boxW, height / boxH);
    if (!std::isfinite(scale) || scale < 0) scale = 1;
    const double offX = (width - boxW * scale) / 2, offY = (height - boxH * scale) / 2;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const auto& m = monitors[i];
        MonitorTile t;
        t.id = m.id;
        t.number = static_cast<int>(i + 1);
        t.width = std::max(std::fabs(m.w) * scale - 3, 8.0);
        t.height = std::max(std::fabs(m.h) * scale - 3, 8.0);
        t.centerX = offX + scale * (m.x + m.w / 2 - minX);
        t.centerY = offY + scale * (m.y + m.h / 2 - minY);
        t.highlighted = current == "0" || current == m.id;
        out.push_back(t);
    }
    return out;
}

}  // namespace kn
