#include "picture/ui/video_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "platform/render/gl_test_support.h"
#include "platform/render/gl_video_renderer.h"
#include "platform/render/scaling.h"
#include "platform/render/test_pattern.h"
#include "testing/xvfb.h"

namespace kn {
namespace {

// The test pattern as the library's decoders hand frames over.
webrtc::VideoFrame patternFrame(int w, int h) {
    auto picture = render::testPattern(w, h, false);
    webrtc::VideoFrame frame;
    frame.width = w;
    frame.height = h;
    frame.i420 = std::vector<std::uint8_t>(picture->luma.begin(), picture->luma.begin() + w * h);
    for (int plane = 0; plane < 2; ++plane) {
        for (int y = 0; y < picture->chromaHeight(); ++y) {
            for (int x = 0; x < picture->chromaWidth(); ++x) frame.i420.push_back(picture->chroma[y * picture->chromaStride + 2 * x + plane]);
        }
    }
    frame.colorSpace = webrtc::ColorSpace{webrtc::ColorSpace::Primaries::bt709, webrtc::ColorSpace::Transfer::bt709,
                                          webrtc::ColorSpace::Matrix::bt709, webrtc::ColorSpace::Range::limited};
    return frame;
}

int distance(QRgb a, std::uint32_t b) {
    return std::max({std::abs(qRed(a) - static_cast<int>((b >> 16) & 0xff)), std::abs(qGreen(a) - static_cast<int>((b >> 8) & 0xff)),
                     std::abs(qBlue(a) - static_cast<int>(b & 0xff))});
}

// Shows frames until the view's grab shows something at (x, y) other than black (or other than `before`,
// where something else was drawn there), for up to 3 s.
QImage grabWhenDrawn(VideoView& view, int x, int y, const std::function<void()>& feed, QRgb before = qRgb(0, 0, 0)) {
    QElapsedTimer timer;
    timer.start();
    QImage shot;
    while (timer.elapsed() < 3000) {
        feed();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        shot = view.grab().toImage();
        if (shot.pixel(x, y) != qRgb(0, 0, 0) && shot.pixel(x, y) != before) break;
    }
    return shot;
}

// The pattern of 160 × 96 in a view of 320 × 200: fitted to 320 × 192 from y = 4, black bars above and
// below, each corner mark where it belongs.
void expectPattern(const QImage& shot) {
    ASSERT_EQ(shot.width(), 320);
    struct Probe {
        int x, y;
        std::uint32_t colour;
    } probes[] = {{6, 10, render::kMarkTopLeft}, {313, 10, render::kMarkTopRight}, {6, 189, render::kMarkBottomLeft},
                  {313, 189, render::kMarkBottomRight}};
    for (const Probe& p : probes) EXPECT_LE(distance(shot.pixel(p.x, p.y), p.colour), 12) << p.x << "," << p.y;
    EXPECT_EQ(shot.pixel(160, 1), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(160, 198), qRgb(0, 0, 0));
}

TEST(VideoView, SoftwarePathShowsThePatternFitted) {
    VideoView view(false);
    EXPECT_FALSE(view.drawsOnGpu());
    EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));
    view.resize(320, 200);
    view.show();
    std::vector<VideoViewModel::Size> sizes;
    view.model().onSizeChange = [&](VideoViewModel::Size s) { sizes.push_back(s); };
    auto frame = patternFrame(160, 96);
    QImage shot = grabWhenDrawn(view, 6, 10, [&] { view.renderFrame(frame); });
    expectPattern(shot);
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back(), (VideoViewModel::Size{160, 96}));

    // A codec picture covers the video; the end of the codec brings the video back with the next frame.
    auto surface = SharedSurface::make(160, 96, {});
    render::Image rgb = render::testPatternRGB(160, 96);
    for (int y = 0; y < 96; ++y) std::copy_n(rgb.pixels.data() + y * 160, 160, surface->row(y));
    for (int y = 0; y < 96; ++y) std::fill_n(surface->row(y), 40, 0xff00ffffu);  // a cyan band on the left
    view.model().showCodecPicture(surface, true, std::nullopt, 160, 96);
    // The picture is enlarged, so the upscaler draws it on its own queue: wait for the drawing.
    auto grabUntil = [&](const std::function<bool(const QImage&)>& done, const std::function<void()>& feed) {
        QElapsedTimer timer;
        timer.start();
        QImage grabbed;
        do {
            if (feed) feed();
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            grabbed = view.grab().toImage();
        } while (!done(grabbed) && timer.elapsed() < 3000);
        return grabbed;
    };
    shot = grabUntil([](const QImage& i) { return distance(i.pixel(40, 100), 0xff00ffffu) <= 2; }, nullptr);
    EXPECT_LE(distance(shot.pixel(40, 100), 0xff00ffffu), 2);
    view.model().codecEnded();
    shot = grabUntil([](const QImage& i) { return distance(i.pixel(40, 100), 0xff00ffffu) > 40 && distance(i.pixel(6, 10), render::kMarkTopLeft) <= 12; },
                     [&] { view.renderFrame(frame); });
    EXPECT_GT(distance(shot.pixel(40, 100), 0xff00ffffu), 40);
    expectPattern(shot);
    view.model().clear();
}

TEST(VideoView, UpscalerCoversAShrunkCodecPictureAndMakesEnlargedStills) {
    VideoView view(nullptr, false);
    view.resize(160, 100);
    view.show();
    QApplication::processEvents();
    render::Image rgb = render::testPatternRGB(320, 200);
    auto surface = SharedSurface::make(320, 200, {});
    for (int y = 0; y < 200; ++y) std::copy_n(rgb.pixels.data() + y * 320, 320, surface->row(y));
    view.model().showCodecPicture(surface, true, std::nullopt, 320, 200);
    QElapsedTimer timer;
    timer.start();
    while (view.model().layers().upscalerHidden && timer.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(view.model().layers().upscalerHidden);
    EXPECT_TRUE(view.model().layers().codecHidden);
    QApplication::processEvents();
    QImage shot = view.grab().toImage();
    render::Image shrunk = render::lanczosShrink(rgb, 160, 100);
    int worst = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 160; ++x) worst = std::max(worst, distance(shot.pixel(x, y), shrunk.at(x, y)));
    EXPECT_EQ(worst, 0);
    // Shown smaller: no enlarged still. Shown at 2.5 times: a still of the shown size.
    EXPECT_FALSE(view.upscaler()->enlargedStill({nullptr, surface}));
    auto small = SharedSurface::make(64, 40, {});
    auto still = view.upscaler()->enlargedStill({nullptr, small});
    ASSERT_TRUE(still);
    EXPECT_EQ(still->width, 160);
    EXPECT_EQ(still->height, 100);
    // A video frame of the stream, as the viewer's still takes it: enlarged to the shown size too.
    webrtc::VideoFrame frame{64, 40, std::vector<std::uint8_t>(64 * 40 * 3 / 2, 128)};
    auto frameStill = view.drawnUp(frame);
    ASSERT_TRUE(frameStill);
    EXPECT_EQ(frameStill->width, 160);
    EXPECT_EQ(frameStill->height, 100);
    EXPECT_FALSE(view.drawnUp({320, 200, std::vector<std::uint8_t>(320 * 200 * 3 / 2, 128)}));
    view.model().clear();
    timer.restart();
    while (!view.model().layers().upscalerHidden && timer.elapsed() < 3000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(view.model().layers().upscalerHidden);
}

TEST(VideoView, GpuPathShowsThePatternUnderXvfb) {
    static kn::testing::Xvfb* xvfb = [] {
        auto* server = new kn::testing::Xvfb(640, 480);
        std::atexit([] { delete xvfb; });
        return server;
    }();
    if (!xvfb->ok()) GTEST_SKIP() << "no Xvfb for an OpenGL context";
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    render::testing::keepGlDriverLoaded();
    VideoView view(true);
    if (!view.drawsOnGpu()) GTEST_SKIP() << "no OpenGL context (" << render::GlVideoRenderer::lastError() << ")";
    view.resize(320, 200);
    view.show();
    auto frame = patternFrame(160, 96);
    QImage shot = grabWhenDrawn(view, 6, 10, [&] { view.renderFrame(frame); });
    expectPattern(shot);
}

}  // namespace
}  // namespace kn
