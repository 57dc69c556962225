#include "viewer/ui/remote_screen_view.h"

#include <QApplication>
#include <QTest>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "picture/codec/decoder/shared_surface.h"
#include "picture/ui/video_view.h"
#include "platform/input/input.h"
#include "platform/log/log.h"
#include "platform/render/test_pattern.h"

namespace kn {
namespace {

int distance(QRgb a, std::uint32_t b) {
    return std::max({std::abs(qRed(a) - static_cast<int>((b >> 16) & 0xff)),
                     std::abs(qGreen(a) - static_cast<int>((b >> 8) & 0xff)),
                     std::abs(qBlue(a) - static_cast<int>(b & 0xff))});
}

class RemoteScreenViewTest : public ::testing::Test {
protected:
    RemoteScreenViewTest()
        : view(false, {[this](Json m) { sent.push_back(std::move(m)); },
                       [this](Json m) { pointer.push_back(std::move(m)); }, {}, {}}) {
        view.resize(400, 300);
        view.show();
        // The host's screen as the screen codec hands it over: the test grid with its corner marks.
        auto surface = SharedSurface::make(160, 96, {});
        const render::Image rgb = render::testPatternRGB(160, 96);
        for (int y = 0; y < 96; ++y) std::copy_n(rgb.pixels.data() + y * 160, 160, surface->row(y));
        view.videoView().model().showCodecPicture(surface, true, std::nullopt, 160, 96);
        QApplication::processEvents();
    }
    ~RemoteScreenViewTest() override { view.videoView().model().clear(); }

    RemoteScreenView view;
    std::vector<Json> sent;
    std::vector<Json> pointer;
};

// The marks lie where the picture rectangle says, for each view mode.
TEST_F(RemoteScreenViewTest, PictureSitsWhereTheRectangleSays) {
    ASSERT_EQ(view.screenLayout().videoSize, (ViewSize{160, 96}));
    struct Case {
        ViewMode mode;
        QRect expected;
    } cases[] = {{ViewMode::fit, {0, 30, 400, 240}}, {ViewMode::fill, {0, 0, 400, 300}}};
    for (const auto& c : cases) {
        view.applyViewMode(c.mode);
        QApplication::processEvents();
        const QRect r = view.pictureRectOnWidget();
        EXPECT_EQ(r, c.expected) << viewModeName(c.mode);
        EXPECT_EQ(view.videoView().geometry(), r);
        const QImage shot = view.grab().toImage();
        const int inset = 4;
        EXPECT_LE(distance(shot.pixel(r.left() + inset, r.top() + inset), render::kMarkTopLeft), 12);
        EXPECT_LE(distance(shot.pixel(r.right() - inset, r.top() + inset), render::kMarkTopRight), 12);
        EXPECT_LE(distance(shot.pixel(r.left() + inset, r.bottom() - inset), render::kMarkBottomLeft), 12);
        EXPECT_LE(distance(shot.pixel(r.right() - inset, r.bottom() - inset), render::kMarkBottomRight), 12);
        if (c.mode == ViewMode::fit) {
            EXPECT_EQ(shot.pixel(200, 10), qRgb(0, 0, 0));
        }
    }
    // Original at one pixel per pixel (offscreen screens have a scale of 1). Doubling stays below the
    // fitting scale of 2.5 and so fits again; 1.5 × 2.5 zooms in around the centre.
    std::vector<ViewMode> modes;
    view.onViewModeChange = [&](ViewMode m) { modes.push_back(m); };
    view.applyViewMode(ViewMode::original);
    EXPECT_EQ(view.pictureRectOnWidget(), QRect(120, 102, 160, 96));
    view.zoomBy(2);
    EXPECT_EQ(view.pictureRectOnWidget(), QRect(0, 30, 400, 240));
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view line) { lines.emplace_back(line); });
    view.isOperator = [] { return true; };
    view.zoomBy(1.5);
    log::setObserver(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"Kestrelon viewer: zoom 375 %"}));
    EXPECT_EQ(view.pictureRectOnWidget(), QRect(-100, -30, 600, 360));
    EXPECT_DOUBLE_EQ(view.zoom(), 3.75);
    EXPECT_EQ(modes, (std::vector<ViewMode>{ViewMode::fit, ViewMode::original}));
}

TEST_F(RemoteScreenViewTest, ClicksAndWheelBecomeInputMessages) {
    view.applyViewMode(ViewMode::fit);  // picture at (0, 30, 400, 240)
    QTest::mousePress(&view, Qt::LeftButton, Qt::ShiftModifier, QPoint(100, 90));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(100, 90));
    QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, QPoint(399, 30));  // the top-right corner point
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 10));   // on the bar above: not sent
    ASSERT_GE(sent.size(), 5u);
    EXPECT_EQ(sent[0]["t"], "md");
    EXPECT_EQ(sent[0]["b"], 0);
    EXPECT_EQ(sent[0]["x"], 0.25);
    EXPECT_EQ(sent[0]["y"], 0.25);
    EXPECT_EQ(sent[0]["mods"]["shift"], true);
    EXPECT_EQ(sent[1]["t"], "mu");
    EXPECT_TRUE(sent[1].contains("held"));
    EXPECT_EQ(sent[2]["t"], "md");
    EXPECT_EQ(sent[2]["b"], 2);
    EXPECT_EQ(sent[2]["x"], 1.0);
    EXPECT_EQ(sent[2]["y"], 0.0);
    EXPECT_EQ(sent[4]["t"], "mu");  // the release off the picture still goes out, without a position
    EXPECT_FALSE(sent[4].contains("x"));
    EXPECT_EQ(sent.size(), 5u);

    QWheelEvent notch(QPointF(200, 150), view.mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &notch);
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[5], (Json{{"t", "wh"}, {"dx", 0}, {"dy", -40}}));

    QTest::mouseMove(&view, QPoint(200, 150));
    QApplication::processEvents();
    ASSERT_FALSE(pointer.empty());
    EXPECT_EQ(pointer.back()["t"], "mm");
    EXPECT_EQ(pointer.back()["x"], 0.5);
    EXPECT_EQ(pointer.back()["y"], 0.5);
}

TEST_F(RemoteScreenViewTest, RemotePointerIsDrawnWhereTheHostSays) {
    view.applyViewMode(ViewMode::fit);  // picture at (0, 30, 400, 240)
    QImage arrow(16, 24, QImage::Format_ARGB32);
    arrow.fill(Qt::white);
    view.setRemoteCursor(arrow, RemoteCursorShape{0.04, 0.06, 0.0, 0.0});  // 16 × 24 points on 400
    view.setRemoteCursorPosition(ViewPoint{0.5, 0.5}, false);
    const auto frame = view.remotePointerOnWidget();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, QRect(200, 150, 16, 24));
    view.setRemoteCursorPosition(ViewPoint{1.5, 0.5}, false);  // off the display
    EXPECT_FALSE(view.remotePointerOnWidget());
    view.setRemoteCursor(QImage(), std::nullopt);
    view.setRemoteCursorPosition(ViewPoint{0.5, 0.5}, false);
    EXPECT_FALSE(view.remotePointerOnWidget());
}

void sendKey(QWidget& to, QEvent::Type type, std::uint16_t virtualCode, Qt::KeyboardModifiers mods, const QString& text) {
    QKeyEvent e(type, Qt::Key_unknown, mods, input::xKeycodeOf(virtualCode), 0, 0, text);
    QApplication::sendEvent(&to, &e);
}

TEST_F(RemoteScreenViewTest, KeysBecomeTextKeysOrLocalZoom) {
    sendKey(view, QEvent::KeyPress, 0, Qt::NoModifier, "a");
    sendKey(view, QEvent::KeyRelease, 0, Qt::NoModifier, "a");
    sendKey(view, QEvent::KeyPress, 36, Qt::NoModifier, "\r");
    sendKey(view, QEvent::KeyPress, 123, Qt::NoModifier, "");  // an arrow: Qt gives it no text
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Json{{"t", "text"}, {"s", "a"}}));
    EXPECT_EQ(sent[1]["code"], "Enter");
    EXPECT_EQ(sent[2]["code"], "ArrowLeft");
    // Ctrl+Super+= zooms here and sends nothing.
    sendKey(view, QEvent::KeyPress, 24, Qt::ControlModifier | Qt::MetaModifier, "=");
    EXPECT_EQ(sent.size(), 3u);
    EXPECT_EQ(view.screenLayout().mode, ViewMode::original);
    // Shortcuts go to the remote computer while the view is connected.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&view, &override);
    EXPECT_TRUE(override.isAccepted());
    // Leaving the front lets go of keys and buttons.
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    view.releaseHeldInput();
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent[4], (Json{{"t", "key"}, {"code", "ArrowLeft"}, {"down", false}}));
    EXPECT_EQ(sent[5], (Json{{"t", "key"}, {"code", "Enter"}, {"down", false}}));
    EXPECT_EQ(sent[6]["t"], "mu");
    EXPECT_EQ(sent[7], (Json{{"t", "mods"}, {"mods", Modifiers{}.json()}}));
}

}  // namespace
}  // namespace kn

namespace kn {
namespace {

// On the manual clock: moves go on the pointer path, and one reliable re-send follows once the pointer
// has rested 0.15 s.
// Touchpad swipes as the gesture events Qt makes of XInput's: three fingers go to the remote computer
// while the setting says so; four fingers and a refused setting stay here.
TEST_F(RemoteScreenViewTest, SwipesBecomeSpacesActions) {
    std::vector<std::string> actions;
    bool allowed = true;
    view.swipesGoRemote = [&] { return allowed; };
    view.onSpaceAction = [&](const std::string& a) { actions.push_back(a); };
    auto swipe = [&](int fingers, QPointF travel) {
        const auto* device = QPointingDevice::primaryPointingDevice();
        for (auto [type, delta] : {std::pair{Qt::BeginNativeGesture, QPointF()}, {Qt::PanNativeGesture, travel},
                                   {Qt::EndNativeGesture, QPointF()}}) {
            QNativeGestureEvent e(type, device, fingers, QPointF(10, 10), QPointF(10, 10), QPointF(10, 10), 0, delta);
            QApplication::sendEvent(&view, &e);
        }
    };
    swipe(3, QPointF(-100, 0));
    swipe(3, QPointF(0, -60));
    swipe(3, QPointF(5, 0));  // too short
    swipe(4, QPointF(-100, 0));
    allowed = false;
    swipe(3, QPointF(-100, 0));
    EXPECT_EQ(actions, (std::vector<std::string>{"right", "mission-control"}));
}

// With the drawing tool on, the left button draws instead of clicking: pen points, a shape on release
// (nothing for a mere click), the preview while dragging, and the eraser by the strokes shown.
TEST_F(RemoteScreenViewTest, TheLeftButtonDrawsWhileTheToolIsOn) {
    view.annotating = true;
    std::vector<std::string> pen;
    std::vector<std::vector<ViewPoint>> shapes;
    int previews = 0;
    std::vector<std::string> erased;
    view.onDrawPoint = [&](const std::string& phase, double, double) { pen.push_back(phase); };
    view.onDrawShape = [&](const std::vector<ViewPoint>& points) { shapes.push_back(points); };
    view.onDrawPreview = [&](const std::vector<ViewPoint>&) { ++previews; };
    view.onErase = [&](const std::string& id) { erased.push_back(id); };
    view.drawnStrokes = [] { return std::vector<DrawnStroke>{{"s1", {{0.0, 0.5}, {1.0, 0.5}}}}; };
    const QRect r = view.pictureRectOnWidget();
    const QPoint a = r.center(), b = r.center() + QPoint(60, 30);
    QTest::mousePress(&view, Qt::LeftButton, {}, a);
    QMouseEvent drag(QEvent::MouseMove, b, view.mapToGlobal(b), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drag);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, b);
    EXPECT_EQ(pen, (std::vector<std::string>{"down", "drag", "up"}));

    view.annotationTool = "rectangle";
    QTest::mousePress(&view, Qt::LeftButton, {}, a);
    QApplication::sendEvent(&view, &drag);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, b);
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].size(), 5u);
    EXPECT_GE(previews, 2);  // the drag's preview and its removal
    QTest::mouseClick(&view, Qt::LeftButton, {}, a);
    EXPECT_EQ(shapes.size(), 1u);  // a click draws nothing

    view.annotationTool = "eraser";
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(r.center().x(), r.center().y() + 3));
    EXPECT_EQ(erased, std::vector<std::string>{"s1"});
    QTest::mouseRelease(&view, Qt::LeftButton, {}, r.center());
    EXPECT_TRUE(sent.empty());  // nothing went out as clicks
}

TEST(RemoteScreenViewClock, OneReliableReSendAfterThePointerRests) {
    dispatch::ManualClock clock;
    std::vector<Json> reliable;
    std::vector<Json> pointer;
    RemoteScreenView view(false, {[&](Json m) { reliable.push_back(std::move(m)); },
                                  [&](Json m) { pointer.push_back(std::move(m)); }, {}, {}});
    view.resize(400, 300);
    view.show();
    for (int x = 100; x <= 140; x += 10) {
        QTest::mouseMove(&view, QPoint(x, 150));
        clock.advance(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(pointer.size(), 5u);
    EXPECT_TRUE(reliable.empty());
    clock.advance(std::chrono::milliseconds(200));
    ASSERT_EQ(reliable.size(), 1u);
    EXPECT_EQ(reliable[0], pointer.back());
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(reliable.size(), 1u);
}

}  // namespace
}  // namespace kn
