#pragma once
// The technician's drawings on this computer's screen: strokes made of points in fractions of the
// captured display, added, removed and cleared by "draw", "draw-remove" and "draw-clear", and shown by
// an overlay over that display. Every list and text a message brings is capped. Main queue.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/dispatch/control_dispatcher.h"
#include "platform/display/display.h"

namespace kn {

// The technician's side has types of these names of its own; both sides are in one program, so this
// side's live in a namespace of their own.
namespace hostside {

struct AnnotationStroke {
    std::string id;
    std::vector<display::Point> points;  // fractions of the display, in order
    std::string color = "#ff3b30";       // "#rrggbb"
    bool finished = false, fades = false;
    bool operator==(const AnnotationStroke&) const = default;
};

class AnnotationModel {
public:
    static constexpr std::size_t kMaxStrokes = 256, kMaxPoints = 4096, kMaxTotalPoints = 65536, kMaxID = 64;

    // Applies one "draw", "draw-clear" or "draw-remove" message; answers whether the strokes changed.
    bool applyHostMessage(const Json& message);
    // Removes a stroke (a faded one); answers whether it was there.
    bool remove(const std::string& id);
    // The strokes in the order they were begun.
    const std::vector<AnnotationStroke>& strokes() const { return strokes_; }

private:
    std::vector<AnnotationStroke> strokes_;
    std::size_t totalPoints_ = 0;
};

}  // namespace hostside

// The overlay that shows the strokes over a rectangle of the screen.
class AnnotationOverlay {
public:
    virtual ~AnnotationOverlay() = default;
    virtual void setFrame(const display::Rect& frame) = 0;
    virtual void show(const std::vector<hostside::AnnotationStroke>& strokes) = 0;
};

class Annotations {
public:
    // A finished stroke that fades goes this long after its end.
    static constexpr auto kFadeAfter = std::chrono::seconds(3);
    struct Parts {
        // The bounds of the display the controller captures.
        std::function<display::Rect()> capturedBounds;
    };
    explicit Annotations(Parts parts) : parts_(std::move(parts)) {}
    void setOverlay(std::shared_ptr<AnnotationOverlay> overlay) { overlay_ = std::move(overlay); }
    void handle(const Json& message);
    void install(ControlDispatcher& dispatcher);
    const hostside::AnnotationModel& model() const { return model_; }

private:
    Parts parts_;
    hostside::AnnotationModel model_;
    std::shared_ptr<AnnotationOverlay> overlay_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kn
