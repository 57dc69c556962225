#include "viewer/ui/session_window.h"

#include <QApplication>
#include <gtest/gtest.h>

#include "picture/codec/decoder/shared_surface.h"
#include "picture/ui/video_view.h"

namespace kn {
namespace {

TEST(SessionWindow, FitsToThePictureAndClosesByTheRules) {
    std::vector<Json> sent;
    ui::SessionWindow window(false, {[&](Json m) { sent.push_back(std::move(m)); }, [](Json) {}, {}, {}});
    window.show();
    QApplication::processEvents();
    const QSize before = window.size();
    auto surface = SharedSurface::make(1000, 500, {});
    window.screenView().videoView().model().showCodecPicture(surface, true, std::nullopt, 1000, 500);
    QApplication::processEvents();
    EXPECT_NE(window.size(), before);
    // The content takes the picture's shape, no larger than the picture itself.
    const QSize content = window.screenView().size();
    EXPECT_LE(content.width(), 1000);
    EXPECT_NEAR(static_cast<double>(content.width()) / content.height(), 2.0, 0.02);
    EXPECT_FALSE(window.sizing().userSized());

    bool tools = true;
    std::vector<std::string> ends;
    window.hasOpenTools = [&] { return tools; };
    window.sessionEnded = [] { return false; };
    window.onEndSession = [&](const char* reason) { ends.emplace_back(reason); };
    window.close();
    EXPECT_TRUE(window.isHidden());
    EXPECT_TRUE(ends.empty());
    tools = false;
    window.show();
    window.close();
    EXPECT_EQ(ends, (std::vector<std::string>{"technician-ended"}));
    window.screenView().videoView().model().clear();
}

}  // namespace
}  // namespace kn
