#pragma once
// The drawings on the remote screen as this side keeps them: the session's strokes in the order drawn
// and the stroke being previewed. Points are fractions of the remote display, as pointer messages use.

#include <cstdint>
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
    // Whether a finished stroke is fading (the canvas then redraws often), and the fading strokes that
    // ended more than `kFadeEnd` seconds before `now` removed; answers whether any went.
    bool hasFadingStroke() const;
    bool removeFaded(double now);
    const std::vector<AnnotationStroke>& strokes() const { return strokes_; }
    std::optional<AnnotationStroke> preview;

    // A stroke holds at most this many points; further points of a long pen stroke are dropped.
    static constexpr std::size_t kMaxPoints = 100'000;
    // A fading stroke shows fully this long after it ended, then fades out until kFadeEnd.
    static constexpr double kFadeStart = 6.5, kFadeEnd = 8.0;

private:
    std::vector<AnnotationStroke> strokes_;
};

// How opaque a stroke is drawn at `now`: 1 until 6.5 s after a fading stroke ended, then down to 0 at 8 s.
double strokeOpacity(const AnnotationStroke& stroke, double now);
// A colour text of the form #rrggbb as 0xRRGGBB: the "#"s at both ends stripped, then read as a hex number
// (leading blanks and "0x" allowed, up to the first other character; 0 when nothing reads).
std::uint32_t rgbFromHex(const std::string& text);

}  // namespace kn
