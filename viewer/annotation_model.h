#pragma once
// The drawings on the remote screen as this side keeps them: the session's strokes in the order drawn
// and the stroke being previewed. Points are fractions of the remote display, as pointer messages use.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kn {

struct AnnotationStroke {
    std::string id;
    std::vector<std::pair<double, double>> points;
    std::string color;                // "#rrggbb"
    std::optional<double> finished;   // when it was finished (seconds since 1970)
    bool fade = false;
    bool operator==(const AnnotationStroke&) const = default;
};

class AnnotationModel {
public:
    // Adds the points to the stroke of that id (a new stroke at the end when there is none) and sets
    // its colour and fade; `finishedAt` finishes it.
    void apply(const std::string& id, const std::vector<std::pair<double, double>>& points, const std::string& color,
               std::optional<double> finishedAt, bool fade);
    // Removes the strokes with these ids; the others keep their order.
    void remove(const std::vector<std::string>& ids);
    void clear();
    const std::vector<AnnotationStroke>& strokes() const { return strokes_; }
    std::optional<AnnotationStroke> preview;

    // A stroke holds at most this many points; further points of a long pen stroke are dropped.
    static constexpr std::size_t kMaxPoints = 100'000;

private:
    std::vector<AnnotationStroke> strokes_;
};

}  // namespace kn
