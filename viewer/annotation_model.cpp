#include "viewer/annotation_model.h"

#include <algorithm>
#include <cstdlib>

namespace kn {

void AnnotationModel::apply(const std::string& id, const std::vector<std::pair<double, double>>& points,
                            const std::string& color, std::optional<double> finishedAt, bool fade) {
    auto it = std::ranges::find(strokes_, id, &AnnotationStroke::id);
    if (it == strokes_.end()) {
        AnnotationStroke stroke;
        stroke.id = id;
        it = strokes_.insert(strokes_.end(), std::move(stroke));
    }
    for (const auto& point : points) {
        if (it->points.size() >= kMaxPoints) break;
        it->points.push_back(point);
    }
    it->color = color;
    it->fade = fade;
    if (finishedAt) it->finished = finishedAt;
}

void AnnotationModel::remove(const std::vector<std::string>& ids) {
    std::erase_if(strokes_, [&](const AnnotationStroke& s) { return std::ranges::find(ids, s.id) != ids.end(); });
}

void AnnotationModel::clear() {
    strokes_.clear();
    preview.reset();
}

bool AnnotationModel::hasFadingStroke() const {
    return std::ranges::any_of(strokes_, [](const AnnotationStroke& s) { return s.fade && s.finished; });
}

bool AnnotationModel::removeFaded(double now) {
    return std::erase_if(strokes_, [now](const AnnotationStroke& s) { return s.fade && s.finished && now - *s.finished > kFadeEnd; }) > 0;
}

double strokeOpacity(const AnnotationStroke& stroke, double now) {
    if (!stroke.fade || !stroke.finished) return 1;
    const double elapsed = now - *stroke.finished;
    if (elapsed < AnnotationModel::kFadeStart) return 1;
    return std::max(0.0, (AnnotationModel::kFadeEnd - elapsed) / (AnnotationModel::kFadeEnd - AnnotationModel::kFadeStart));
}

std::uint32_t rgbFromHex(const std::string& text) {
    const auto first = text.find_first_not_of('#');
    if (first == std::string::npos) return 0;
    const auto last = text.find_last_not_of('#');
    const std::string inner = text.substr(first, last - first + 1);
    const unsigned long long value = std::strtoull(inner.c_str(), nullptr, 16);
    // Out of range reads as the largest number, as a text scanner answers; its low 32 bits are taken.
    return static_cast<std::uint32_t>(value & 0xFFFFFFFFull) & 0xFFFFFF;
}

}  // namespace kn
