#pragma once
// Drawing on the customer's screen with the left button: the shapes (arrow, rectangle, ellipse) drawn
// from a start to an end point, the eraser's hit test against the strokes shown, and the conversion of
// view points (origin bottom left) to picture fractions (origin top left, y downward).

#include <optional>
#include <string>
#include <vector>

#include "viewer/screen/remote_screen_geometry.h"

namespace kn {

enum class DrawingTool { pen, arrow, rectangle, circle, eraser };
std::optional<DrawingTool> drawingToolNamed(const std::string& name);

struct DrawnStroke {
    std::string id;
    std::vector<ViewPoint> points;  // picture fractions, y downward from the top
};

// The end point with Shift held: a square (or a circle's square) for the rectangle and circle tools.
ViewPoint constrainedEnd(DrawingTool tool, ViewPoint start, ViewPoint end, bool shift);
// The shape's points in view coordinates; none for the pen and the eraser.
std::vector<ViewPoint> shapePoints(DrawingTool tool, ViewPoint start, ViewPoint end);
// View points within the picture rectangle as picture fractions.
std::vector<ViewPoint> pictureFractions(const std::vector<ViewPoint>& points, const ViewRect& picture);
// The id of the topmost stroke within 10 points of `p` (strokes are drawn in order, the last on top).
std::optional<std::string> strokeHit(const std::vector<DrawnStroke>& strokes, ViewPoint p, const ViewRect& picture);

}  // namespace kn
