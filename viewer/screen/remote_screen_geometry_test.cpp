#include "viewer/screen/remote_screen_geometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kn {
namespace {

ScreenLayout layout(ViewSize video, ViewMode mode, ViewSize bounds = {1000, 700}) {
    ScreenLayout l;
    l.bounds = bounds;
    l.videoSize = video;
    l.mode = mode;
    return l;
}

TEST(RemoteScreenGeometry, PictureRectangleForEachMode) {
    struct Case {
        ViewSize video;
        ViewMode mode;
        ViewRect expected;
    } cases[] = {
        {{0, 0}, ViewMode::fit, {0, 0, 1000, 700}},           // no picture yet: the whole view
        {{1920, 1080}, ViewMode::fit, {0, 68, 1000, 564}},    // 68.75 … 631.25, rounded outward
        {{1080, 1920}, ViewMode::fit, {303, 0, 394, 700}},    // tall picture: bars left and right
        {{1920, 1080}, ViewMode::fill, {0, 0, 1000, 700}},    // stretched, aspect not kept
        {{800, 600}, ViewMode::original, {300, 200, 400, 300}},  // smaller than the view: centred
        {{2880, 1800}, ViewMode::original, {0, -200, 1440, 900}},  // larger: top-left at pan zero
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout(c.video, c.mode).pictureRect(), c.expected) << viewModeName(c.mode) << " " << c.video.width;
    }
    auto panned = layout({2880, 1800}, ViewMode::original);
    panned.pan = {100.5, 50};
    EXPECT_EQ(panned.pictureRect(), (ViewRect{-101, -150, 1441, 900}));
}

TEST(RemoteScreenGeometry, PanStaysInsideThePicture) {
    auto l = layout({2880, 1800}, ViewMode::original);
    EXPECT_EQ(l.contentSize(), (ViewSize{1440, 900}));
    l.pan = {5000, 5000};
    l.clampPan();
    EXPECT_EQ(l.pan, (ViewPoint{440, 200}));
    l.pan = {-3, -7};
    l.clampPan();
    EXPECT_EQ(l.pan, (ViewPoint{0, 0}));
    auto small = layout({800, 600}, ViewMode::original);
    small.pan = {50, 50};
    small.clampPan();
    EXPECT_EQ(small.pan, (ViewPoint{0, 0}));
}

TEST(RemoteScreenGeometry, ZoomLimitsAndSnapBackToFit) {
    // fitScale of a 1440 × 900 point picture in 1000 × 700 is 1000 / 1440.
    auto l = layout({2880, 1800}, ViewMode::original);
    l.lastViewMode = ViewMode::original;
    auto out = l.zoom(0.5, std::nullopt);
    EXPECT_TRUE(out.backToFit);
    EXPECT_EQ(out.modeChanged, ViewMode::fit);
    EXPECT_FALSE(l.zoomWidth);

    l = layout({2880, 1800}, ViewMode::original);
    out = l.zoom(10, std::nullopt);
    EXPECT_DOUBLE_EQ(out.zoom, 4.0);
    EXPECT_DOUBLE_EQ(*l.zoomWidth, 5760);
    EXPECT_FALSE(out.modeChanged);

    // From fit, doubling switches to original and keeps the zoom; the centre stays the centre.
    l = layout({2880, 1800}, ViewMode::fit);
    out = l.zoom(2, std::nullopt);
    EXPECT_EQ(out.modeChanged, ViewMode::original);
    EXPECT_NEAR(out.zoom, 2 * 1000.0 / 1440, 1e-12);
    EXPECT_NEAR(*l.zoomWidth, 2000, 1e-9);
    EXPECT_NEAR(l.pan.x, 500, 1e-9);
    EXPECT_NEAR(l.pan.y, 275, 1e-9);

    // Nothing to zoom without a picture or without a view.
    EXPECT_FALSE(layout({0, 0}, ViewMode::fit).zoom(2, std::nullopt).changed);
    EXPECT_FALSE(layout({2880, 1800}, ViewMode::fit, {0, 700}).zoom(2, std::nullopt).changed);
}

TEST(RemoteScreenGeometry, ZoomKeepsThePointUnderTheAnchor) {
    auto l = layout({2880, 1800}, ViewMode::fit);
    const ViewPoint anchor{200, 500};
    const ViewRect fitFrame{0, 37.5, 1000, 625};
    const auto before = viewPointFraction(anchor, fitFrame);
    l.zoom(2, anchor);
    const auto after = viewPointFraction(anchor, l.pictureRect());
    ASSERT_TRUE(before && after);
    EXPECT_NEAR(before->x, after->x, 1.0 / 2000);
    EXPECT_NEAR(before->y, after->y, 1.0 / 1250);
}

TEST(RemoteScreenGeometry, ViewModesAndResolutionChanges) {
    auto l = layout({2880, 1800}, ViewMode::fit);
    EXPECT_FALSE(l.applyViewMode(ViewMode::fit, 1.0));
    l.zoom(2, std::nullopt);  // now original, zoomed
    l.lastViewMode = ViewMode::original;
    // A new remote resolution keeps the zoomed picture's width on screen.
    const auto zoom = l.setVideoSize({1920, 1200});
    ASSERT_TRUE(zoom);
    EXPECT_NEAR(*zoom, 2000.0 / 960, 1e-9);
    EXPECT_FALSE(l.setVideoSize({1920, 1200}));  // the same size publishes nothing
    // Choosing original again returns to one pixel per pixel.
    EXPECT_TRUE(l.applyViewMode(ViewMode::original, *zoom));
    EXPECT_FALSE(l.zoomWidth);
    EXPECT_EQ(l.pan, (ViewPoint{0, 0}));
}

TEST(RemoteScreenGeometry, RevealAndEdgePanOnlyInOriginal) {
    auto l = layout({2880, 1800}, ViewMode::original);
    EXPECT_TRUE(l.reveal({0.9, 0.9, 0, 0}, 80));
    EXPECT_EQ(l.pan, (ViewPoint{377, 191}));
    EXPECT_FALSE(l.reveal({0.9, 0.9, 0, 0}, 80));  // already in sight
    EXPECT_TRUE(l.reveal({0.01, 0.01, 0.01, 0.01}, 60));
    EXPECT_EQ(l.pan, (ViewPoint{0, 0}));  // clamped at the top-left

    l.pan = {100, 100};
    struct Step {
        ViewPoint pointer;
        ViewPoint pan;
    } steps[] = {{{10, 350}, {82, 100}}, {{990, 10}, {100, 118}}, {{500, 690}, {100, 100}}, {{500, 350}, {100, 100}}};
    for (const auto& s : steps) {
        l.edgePanStep(s.pointer);
        EXPECT_EQ(l.pan, s.pan) << s.pointer.x << "," << s.pointer.y;
    }
    l.pan = {440, 200};
    EXPECT_FALSE(l.edgePanStep({990, 10}));  // at the corner already

    auto fit = layout({2880, 1800}, ViewMode::fit);
    EXPECT_FALSE(fit.reveal({0.9, 0.9, 0, 0}, 80));
    EXPECT_FALSE(fit.edgePanStep({1, 1}));
    EXPECT_EQ(fit.pan, (ViewPoint{0, 0}));
}

TEST(RemoteScreenGeometry, FractionsSnapToEdgesAndClamp) {
    const ViewRect r{0, 68, 1000, 563};  // a picture 563 points high
    auto f = remoteFraction({999.5, 630.5}, r);  // the last point of the right and top edges
    ASSERT_TRUE(f);
    EXPECT_EQ(f->x, 1.0);
    EXPECT_EQ(f->y, 0.0);
    f = remoteFraction({500, 349.5}, r);
    EXPECT_DOUBLE_EQ(f->x, 0.5);
    EXPECT_DOUBLE_EQ(f->y, 0.5);
    // Left of the picture: clamped for moves, nothing for presses.
    EXPECT_EQ(positionFields(remoteFraction({-5, 100}, r), true)->x, 0.0);
    EXPECT_FALSE(positionFields(remoteFraction({-5, 100}, r), false));
    EXPECT_FALSE(positionFields(remoteFraction({5, 100}, {0, 0, 0, 10}), true));  // no picture area
    EXPECT_FALSE(positionFields(ViewPoint{std::nan(""), 0.5}, true));
    EXPECT_EQ(positionFields(ViewPoint{1.7, -0.2}, true), (ViewPoint{1, 0}));
    EXPECT_EQ(positionFields(ViewPoint{1 / 3.0, 2 / 3.0}, false), (ViewPoint{0.33333, 0.66667}));
}

TEST(RemoteScreenGeometry, RoundingMatchesExactDecimalRounding) {
    // Expected values from Python's decimal: the exact binary value × 100000, ROUND_HALF_UP.
    const double table[][2] = {
        {0.123456, 0.12346},
        {0.123455, 0.12345},
        {5e-06, 1e-05},
        {0.999995, 0.99999},
        {0.5, 0.5},
        {0.3333333333333333, 0.33333},
        {0.6666666666666666, 0.66667},
        {1e-05, 1e-05},
        {0.3000049, 0.3},
        {-0.123455, -0.12345},
        {-1.5e-05, -2e-05},
        {1.0, 1.0},
        {0.0, 0.0},
        {1.5e-05, 2e-05},
        {0.250005, 0.25},
        {0.437505, 0.4375},
        {0.32383276483316237, 0.32383},
        {0.15084917392450192, 0.15085},
        {0.6509344730398537, 0.65093},
        {0.07243628666754276, 0.07244},
        {0.5358820043066892, 0.53588},
        {0.36568891691258554, 0.36569},
    };
    for (const auto& row : table) EXPECT_EQ(roundFraction(row[0]), row[1]) << row[0];
}

TEST(RemoteScreenGeometry, ParkingTargets) {
    struct Case {
        ViewPoint exit;
        std::optional<ViewPoint> target;
    } cases[] = {
        {{1.2, 0.5}, ViewPoint{1, 0.5}},      {{-0.1, 0.0001}, ViewPoint{0, 0.002}},
        {{0.5, 1.3}, ViewPoint{0.5, 1}},      {{-0.2, 1.5}, ViewPoint{0.002, 1}},  // corner: the bottom
        {{1.4, 0.9999}, ViewPoint{1, 0.998}}, {{0.5, -0.1}, std::nullopt},          // above: no parking
        {{0.5, 0.5}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parkTarget(c.exit), c.target) << c.exit.x << "," << c.exit.y;
}

TEST(RemoteScreenGeometry, CursorGeometryIsBoundedForAnyHostNumbers) {
    auto g = cursorGeometry({0.005, 0.01, 0.001, 0.002}, 1000);  // 5 points wide: raised to 12
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(g->size.width, 12);
    EXPECT_DOUBLE_EQ(g->size.height, 24);
    EXPECT_DOUBLE_EQ(g->hot.x, 2.4);
    g = cursorGeometry({0.02, 0.03, 0.01, 0.0}, 1000);
    EXPECT_EQ(*g, (CursorGeometry{{20, 30}, {10, 0}}));
    g = cursorGeometry({0.01, 1e9, 0.005, 1e8}, 1000);  // absurdly tall: capped
    ASSERT_TRUE(g);
    EXPECT_LE(g->size.height, kCursorMaxSide);
    EXPECT_GT(g->size.width, 0);
    const double inf = std::numeric_limits<double>::infinity();
    const RemoteCursorShape bad[] = {{0, 0.02, 0, 0},   {-0.02, 0.02, 0, 0}, {std::nan(""), 0.02, 0, 0},
                                     {inf, 0.02, 0, 0}, {0.02, 0.02, inf, 0}, {0.02, 0.02, 0, std::nan("")}};
    for (const auto& c : bad) EXPECT_FALSE(cursorGeometry(c, 1000));
    EXPECT_FALSE(cursorGeometry({0.02, 0.02, 0, 0}, 0));
}

TEST(RemoteScreenGeometry, RemotePointerPlacementAndWhenItShows) {
    const ViewRect picture{0, 50, 1000, 600};
    const CursorGeometry arrow{{12, 18}, {2, 3}};
    EXPECT_EQ(remotePointerFrame(ViewPoint{0.5, 0.5}, picture, arrow), (ViewRect{498, 335, 12, 18}));
    EXPECT_FALSE(remotePointerFrame(ViewPoint{1.1, 0.5}, picture, arrow));
    EXPECT_FALSE(remotePointerFrame(std::nullopt, picture, arrow));
    EXPECT_FALSE(remotePointerFrame(ViewPoint{0.5, 0.5}, picture, std::nullopt));

    const ViewPoint at{0.5, 0.5};
    struct Case {
        std::optional<bool> byTechnician;
        std::optional<ViewPoint> lastSent;
        double sinceMove;
        bool shown;
    } cases[] = {
        {false, ViewPoint{0.5, 0.5}, 0.0, true},    // the remote user moved it
        {true, ViewPoint{0.1, 0.1}, 5.0, false},    // the technician did
        {std::nullopt, std::nullopt, 0.0, true},    // nothing sent yet
        {std::nullopt, ViewPoint{0.1, 0.1}, 0.1, false},  // still moving here
        {std::nullopt, ViewPoint{0.1, 0.1}, 0.5, true},   // rested, and apart
        {std::nullopt, ViewPoint{0.501, 0.5}, 0.5, false},  // rested, but where it was sent
    };
    for (const auto& c : cases)
        EXPECT_EQ(remotePointerWanted(at, c.byTechnician, c.lastSent, 10.0 - c.sinceMove, 10.0), c.shown) << c.sinceMove;
}

}  // namespace
}  // namespace kn
