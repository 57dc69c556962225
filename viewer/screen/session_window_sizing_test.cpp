#include "viewer/screen/session_window_sizing.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

FitRequest request(double w, double h) {
    FitRequest r;
    r.width = w;
    r.height = h;
    r.visible = {0, 0, 1920, 1050};
    r.chrome = 50;  // room 1920 × 1000
    return r;
}

TEST(SessionWindowSizing, FitsThePictureIntoTheRoomAndTheDisplaysOwnSize) {
    struct Case {
        double w, h;
        Json displays;
        std::string current;
        ViewRect frame;
    } cases[] = {
        // 2880 × 1800 without records (read as 2880 points: only widths above 3000 are halved): the
        // room's height limits (1000 / 1800).
        {2880, 1800, Json::array(), "0", {160, 0, 1600, 1050}},
        // A small display is never blown up: 1280 pixels, 1280 points.
        {1280, 800, Json::array(), "0", {320, 200, 1280, 850}},
        // Records of the current display give its points: 1440 wide for a 2880-pixel picture.
        {2880, 1620, Json::array({{{"id", "2"}, {"x", 0}, {"y", 0}, {"w", 1440}, {"h", 810}},
                                   {{"id", "3"}, {"x", 1440}, {"y", 0}, {"w", 1920}, {"h", 1080}}}),
         "2", {240, 190, 1440, 860}},
    };
    for (const auto& c : cases) {
        SessionWindowSizing sizing;
        FitRequest r = request(c.w, c.h);
        r.displays = c.displays;
        r.currentDisplay = c.current;
        EXPECT_EQ(sizing.fitToRemote(r, 0), c.frame) << c.w;
    }
    EXPECT_EQ(remoteDisplayPoints(Json::array({{{"id", "1"}, {"w", "wide"}}}), "0", 3840), 1920);
}

TEST(SessionWindowSizing, FitsOncePerShapeAndDisplayAndNeverInFullScreenOrTabs) {
    SessionWindowSizing sizing;
    ASSERT_TRUE(sizing.fitToRemote(request(1920, 1080), 0));
    EXPECT_FALSE(sizing.fitToRemote(request(1930, 1080), 0));  // under 2 %: already fitted
    auto other = request(1920, 1080);
    other.currentDisplay = "5";
    EXPECT_TRUE(sizing.fitToRemote(other, 0));
    auto full = request(1024, 768);
    full.fullScreen = true;
    EXPECT_FALSE(sizing.fitToRemote(full, 0));
    auto tabs = request(1024, 768);
    tabs.tabCount = 2;
    EXPECT_FALSE(sizing.fitToRemote(tabs, 0));
    EXPECT_FALSE(sizing.fitToRemote(request(0, 768), 0));
}

TEST(SessionWindowSizing, OnlyResizesTheControllerDidNotAskForMakeItUserSized) {
    SessionWindowSizing sizing;
    const auto frame = sizing.fitToRemote(request(1280, 800), 10.0);
    ASSERT_TRUE(frame);
    sizing.windowResized({1000, 700}, 10.2);  // the window manager's first answer, on its way
    sizing.windowResized({frame->width, frame->height}, 10.4);  // the size asked for
    EXPECT_FALSE(sizing.userSized());
    sizing.windowResized({900, 600}, 20.0);  // the technician
    EXPECT_TRUE(sizing.userSized());
    EXPECT_FALSE(sizing.fitToRemote(request(1024, 768), 21.0));  // for good
}

TEST(SessionWindowSizing, ClosingWithToolsOpenOnlyHidesTheWindow) {
    EXPECT_EQ(closeOutcome(false, false, true), CloseOutcome::hideForTools);
    EXPECT_EQ(closeOutcome(true, false, true), CloseOutcome::endSession);
    EXPECT_EQ(closeOutcome(false, true, true), CloseOutcome::endSession);
    EXPECT_EQ(closeOutcome(false, false, false), CloseOutcome::endSession);
}

}  // namespace
}  // namespace kn
