#include "picture/ui/video_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/render/gl_video_renderer.h"
#include "platform/render/test_pattern.h"
#include "platform/render/gl_test_support.h"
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

// Shows frames until the view's grab shows something at (x, y) other than `away` (black when not
// given), for up to 3 s.
QImage grabWhenDrawn(VideoView& view, int x, int y, const std::function<void()>& feed, QRgb away = qRgb(0, 0, 0)) {
    QElapsedTimer timer;
    timer.start();
    QImage shot;
    while (timer.elapsed() < 3000) {
        feed();
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        shot = view.grab().toImage();
        if (shot.pixel(x, y) != away) break;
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
    QApplication::processEvents();
    shot = view.grab().toImage();
    EXPECT_LE(distance(shot.pixel(40, 100), 0xff00ffffu), 2);
    view.model().codecEnded();
    QRgb cyan = shot.pixel(40, 100);
    shot = grabWhenDrawn(view, 40, 100, [&] { view.renderFrame(frame); }, cyan);
    EXPECT_GT(distance(shot.pixel(40, 100), 0xff00ffffu), 40);
    expectPattern(shot);
    view.model().clear();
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
