#include "viewer/screen/screen_text.h"

#include <algorithm>
#include <cmath>

namespace kn {

std::string assembleText(std::vector<RecognizedLine> lines) {
    auto centre = [](const RecognizedLine& l) { return l.y + l.height / 2; };
    std::stable_sort(lines.begin(), lines.end(), [&](const auto& a, const auto& b) { return centre(a) > centre(b); });
    struct Row {
        double centre, height;
        std::vector<std::pair<double, std::string>> items;
    };
    std::vector<Row> rows;
    for (const auto& line : lines) {
        const double c = centre(line);
        auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
            return std::fabs(r.centre - c) < std::min(line.height, r.height) / 2;
        });
        if (row == rows.end()) rows.push_back({c, line.height, {{line.x, line.text}}});
        else row->items.emplace_back(line.x, line.text);
    }
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& items = rows[i].items;
        std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (i) out += '\n';
        for (std::size_t k = 0; k < items.size(); ++k) out += (k ? " " : "") + items[k].second;
    }
    return out;
}

PointSize screenTextWindowSize(double pixelsWide, double pixelsHigh, std::optional<double> scale, std::optional<PointSize> visible) {
    const double heightLimit = visible ? 0.8 * visible->height - 190 : 530;
    const double widthLimit = visible ? 0.8 * visible->width : 1152;
    const double s = scale && *scale > 0 ? *scale : 2;
    const double w = pixelsWide / s, h = pixelsHigh / s;
    double zoom = 1;
    if (h > 0) zoom = std::min(zoom, heightLimit / h);
    if (w > 0) zoom = std::min(zoom, widthLimit / w);
    return {std::max(640.0, w * zoom), std::max(480.0, h * zoom + 190)};
}

std::string screenTextResultHint(const std::string& text) {
    if (text.empty()) return "No text found there – drag over it again.";
    int lines = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) ++lines;
        at = end + 1;
    }
    return lines == 1 ? "Copied." : "Copied: " + std::to_string(lines) + " lines.";
}

}  // namespace kn
