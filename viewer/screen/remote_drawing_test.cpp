// The drawing tools' shapes, the Shift square, the eraser's hit test and the fractions.

#include "viewer/screen/remote_drawing.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kn {
namespace {

TEST(RemoteDrawing, Shapes) {
    // Shift makes a square for the rectangle (100 right, 30 down → 100 × 100), not for the arrow.
    EXPECT_EQ(constrainedEnd(DrawingTool::rectangle, {0, 0}, {100, -30}, true), (ViewPoint{100, -100}));
    EXPECT_EQ(constrainedEnd(DrawingTool::arrow, {0, 0}, {100, -30}, true), (ViewPoint{100, -30}));
    EXPECT_EQ(constrainedEnd(DrawingTool::circle, {0, 0}, {100, -30}, false), (ViewPoint{100, -30}));
    auto head = [](double length) {
        auto p = shapePoints(DrawingTool::arrow, {0, 0}, {length, 0});
        return std::hypot(p[2].x - p[1].x, p[2].y - p[1].y);
    };
    EXPECT_NEAR(head(20), 10, 1e-9);   // 0.3 × 20 = 6, held at 10
    EXPECT_NEAR(head(100), 22, 1e-9);  // 30, held at 22
    EXPECT_EQ(shapePoints(DrawingTool::arrow, {5, 5}, {5, 5}).size(), 2u);
    EXPECT_EQ(shapePoints(DrawingTool::rectangle, {0, 0}, {10, 20}),
              (std::vector<ViewPoint>{{0, 0}, {10, 0}, {10, 20}, {0, 20}, {0, 0}}));
    auto circle = shapePoints(DrawingTool::circle, {0, 0}, {20, 10});
    ASSERT_EQ(circle.size(), 49u);
    EXPECT_NEAR(circle.front().x, circle.back().x, 1e-9);
    EXPECT_NEAR(circle.front().x, 20, 1e-9);
    EXPECT_TRUE(shapePoints(DrawingTool::pen, {0, 0}, {1, 1}).empty());
    EXPECT_EQ(drawingToolNamed("circle"), DrawingTool::circle);
    EXPECT_FALSE(drawingToolNamed("laser"));
}

TEST(RemoteDrawing, FractionsAndTheEraser) {
    const ViewRect picture{100, 50, 400, 200};
    EXPECT_EQ(pictureFractions({{100, 250}, {500, 50}}, picture), (std::vector<ViewPoint>{{0, 0}, {1, 1}}));
    EXPECT_TRUE(pictureFractions({{1, 1}}, ViewRect{0, 0, 0, 10}).empty());
    // Two strokes crossing at the picture's centre (300, 150): the later one is on top.
    std::vector<DrawnStroke> strokes{{"a", {{0, 0.5}, {1, 0.5}}}, {"b", {{0.5, 0}, {0.5, 1}}}, {"dot", {{0.9, 0.1}}}};
    EXPECT_EQ(strokeHit(strokes, {300, 150}, picture), "b");
    EXPECT_EQ(strokeHit(strokes, {150, 155}, picture), "a");
    EXPECT_EQ(strokeHit(strokes, {150, 165}, picture), std::nullopt);  // 15 points off
    EXPECT_EQ(strokeHit(strokes, {462, 234}, picture), "dot");          // (460, 230) is the dot
    EXPECT_EQ(strokeHit(strokes, {300, 150}, ViewRect{}), std::nullopt);
}

}  // namespace
}  // namespace kn
