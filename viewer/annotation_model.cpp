#include "viewer/annotation_model.h"

#include <algorithm>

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

}  // namespace kn
