#pragma once
// Where the remote picture sits in the session window's screen view, and how view points turn into
// remote display fractions. Plain values only, so that every placement rule is checked without a
// window. View coordinates have their origin at the bottom left (as the rest of the view's rules are
// written); remote fractions run 0 … 1 with y growing downward from the remote display's top edge.

#include <optional>
#include <string_view>

namespace kn {

struct ViewPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ViewPoint&) const = default;
};

struct ViewSize {
    double width = 0;
    double height = 0;
    bool operator==(const ViewSize&) const = default;
};

struct ViewRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const ViewRect&) const = default;
};

enum class ViewMode { fit, fill, original };
std::string_view viewModeName(ViewMode mode);
std::optional<ViewMode> viewModeNamed(std::string_view name);

// v × 100000 rounded half away from zero, divided by 100000: the precision of every position sent.
double roundFraction(double v);

// The smallest rectangle with whole-point edges that holds r.
ViewRect integralRect(const ViewRect& r);

// What the zoom did, for the caller to publish to the viewer.
struct ZoomOutcome {
    bool changed = false;                // false: nothing to zoom (no picture or an empty view)
    std::optional<ViewMode> modeChanged; // the view mode the zoom switched to, if any
    double zoom = 1.0;                   // the zoom factor to publish when changed and not back to fit
    bool backToFit = false;              // the target lay within 2 % of fitting: the picture fits again
};

// The view's placement state: what the layout pass, zoom, reveal and the edge pan read and change.
struct ScreenLayout {
    ViewSize bounds;
    ViewSize videoSize;                 // remote picture in pixels
    double backingScale = 2.0;          // pixels per point of the window's screen
    std::optional<double> zoomWidth;    // zoomed picture width in points in "original"
    ViewPoint pan;                      // picture's left edge left of the view, top edge above it
    ViewMode mode = ViewMode::fit;
    std::optional<ViewMode> lastViewMode;

    ViewSize contentSize() const;
    ViewRect pictureRect() const;
    void clampPan();

    // A new picture size; answers the zoom factor to publish when a zoomed picture keeps its width.
    std::optional<double> setVideoSize(ViewSize size);
    // Applies a view mode as the viewer publishes it. Answers true when the zoom must go back to 1.
    bool applyViewMode(ViewMode m, double currentZoom);
    ZoomOutcome zoom(double factor, std::optional<ViewPoint> anchor);
    // Pans so that a rectangle in display fractions is visible with a margin; true when pan changed.
    bool reveal(const ViewRect& fractions, double margin);
    // One tick of the edge pan with the pointer at p; true when the picture moved.
    bool edgePanStep(ViewPoint p);
};

// A view point's remote position with the picture's last point snapped to its edge (for events).
std::optional<ViewPoint> remoteFraction(ViewPoint p, const ViewRect& picture);
// A view point's remote position, neither snapped nor clamped (drops, measuring).
std::optional<ViewPoint> viewPointFraction(ViewPoint p, const ViewRect& picture);
// The "x" and "y" to send: clamped into the display, or none when outside and not clamped. Rounded.
std::optional<ViewPoint> positionFields(std::optional<ViewPoint> fraction, bool clamp);
// Where the remote pointer is parked when the local one left the view at this unclamped position.
std::optional<ViewPoint> parkTarget(ViewPoint fraction);

// The remote cursor as the host describes it: sizes and hot spot as fractions of the display's width.
struct RemoteCursorShape {
    double width = 0;
    double height = 0;
    double hotX = 0;
    double hotY = 0;
};

struct CursorGeometry {
    ViewSize size;
    ViewPoint hot;  // from the image's top-left corner
    bool operator==(const CursorGeometry&) const = default;
};

// The drawn cursor's size in points: at least 12 wide, at most 256 on either side. Values that are
// not finite or not positive (a host's numbers) give none.
inline constexpr double kCursorMinWidth = 12.0;
inline constexpr double kCursorMaxSide = 256.0;
std::optional<CursorGeometry> cursorGeometry(const RemoteCursorShape& cursor, double pictureWidth);

// Where the remote pointer is drawn, in view coordinates (bottom-left origin), for a position in
// display fractions; none when it lies off the display or there is no cursor to draw.
std::optional<ViewRect> remotePointerFrame(std::optional<ViewPoint> position, const ViewRect& picture,
                                           const std::optional<CursorGeometry>& cursor);

// Whether the remote pointer shows while the local pointer is inside the view: when the remote user moved
// it last, or (not knowing who did) when the local pointer rested over 0.4 s and the two lie apart.
bool remotePointerWanted(ViewPoint position, std::optional<bool> byTechnician, std::optional<ViewPoint> lastSent,
                         std::optional<double> lastLocalMove, double now);

}  // namespace kn
