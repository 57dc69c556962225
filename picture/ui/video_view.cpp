#include "picture/ui/video_view.h"

#include <QMetaObject>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "platform/defaults/user_defaults.h"
#include "platform/log/trace.h"
#include "platform/render/gl_video_renderer.h"

namespace kn {

// What the drawing paths hand over from their own threads. The view detaches itself in its destructor,
// so work still queued after it went finds no view.
struct VideoView::Sink {
    std::mutex lock;
    VideoView* view = nullptr;
    QImage video;      // the software path's picture at its own size, or the renderer's drawing
    bool videoIsDrawn = false;
    QImage upscaled;   // the upscaler's drawing at the drawable's size

    void setUpscaled(QImage image) {
        std::lock_guard guard(lock);
        upscaled = std::move(image);
        if (view) QMetaObject::invokeMethod(view, [v = view] { v->update(); }, Qt::QueuedConnection);
    }

    void setVideo(QImage image, bool drawn) {
        std::lock_guard guard(lock);
        video = std::move(image);
        videoIsDrawn = drawn;
        if (view) QMetaObject::invokeMethod(view, [v = view] { v->update(); }, Qt::QueuedConnection);
    }
};

namespace {

QImage toQImage(const render::Image& image) {
    QImage out(image.width, image.height, QImage::Format_RGB32);
    for (int y = 0; y < image.height; ++y) {
        std::copy_n(image.pixels.data() + static_cast<std::size_t>(y) * image.width, image.width,
                    reinterpret_cast<std::uint32_t*>(out.scanLine(y)));
    }
    return out;
}

QRectF placed(const QRectF& bounds, QSizeF picture, bool stretch) {
    if (stretch || picture.isEmpty()) return bounds;
    QSizeF fitted = picture.scaled(bounds.size(), Qt::KeepAspectRatio);
    return QRectF(bounds.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
}

}  // namespace

bool VideoView::wantsGpuRenderer(const UserDefaults& defaults) { return defaults.boolean("useMetalRenderer"); }

VideoView::VideoView(bool useGpuRenderer, QWidget* parent) : VideoView(&UserDefaults::standard(), useGpuRenderer, parent) {}

VideoView::VideoView(UserDefaults* defaults, bool useGpuRenderer, QWidget* parent)
    : QWidget(parent), upscaler_(PictureUpscaler::make(defaults)), sink_(std::make_shared<Sink>()) {
    sink_->view = this;
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto metal = useGpuRenderer ? MetalVideoRenderer::make() : nullptr;
    model_ = VideoViewModel::make(metal);
    std::weak_ptr<Sink> weak = sink_;
    if (metal) {
        metal->onDrawn = [weak](const render::Image& image, bool) {
            if (auto sink = weak.lock()) sink->setVideo(toQImage(image), true);
        };
    }
    model_->onDisplay = [weak](render::VideoPictureRef picture, bool) {
        if (auto sink = weak.lock()) sink->setVideo(toQImage(render::convertPicture(*picture)), false);
    };
    model_->onDisplayCleared = [weak] {
        if (auto sink = weak.lock()) sink->setVideo(QImage(), false);
    };
    model_->onLayers = [this] { update(); };

    // The upscaler gets every picture the model hands on, the drawable's size and the drops; it says
    // when it covers the picture.
    std::shared_ptr<PictureUpscaler> upscaler = upscaler_;
    if (metal) {
        // On the GL path the upscaler's Lanczos and sharpening run in the same context.
        if (render::GlVideoRenderer* gl = render::GlVideoRenderer::shared()) {
            upscaler->sharpenPass = [gl](const render::Image& picture, double amount) {
                return gl->scale(picture, render::GlVideoRenderer::ScalerPass::sharpen, 0, 0, static_cast<float>(amount));
            };
            upscaler->lanczosPass = [gl](const render::Image& picture, int w, int h) {
                return gl->scale(picture, render::GlVideoRenderer::ScalerPass::lanczos, w, h);
            };
            // "upNV12": the picture drawn pixel for pixel, one sample each.
            upscaler->nv12Pass = [gl](const render::VideoPicture& picture) { return gl->draw(picture, picture.width, picture.height, false); };
        }
    }
    upscaler->onDrawn = [weak](const render::Image& image) {
        if (auto sink = weak.lock()) sink->setUpscaled(toQImage(image));
    };
    upscaler->onActive = [weak](bool active) {
        auto sink = weak.lock();
        if (!sink) return;
        VideoView* view;
        {
            std::lock_guard guard(sink->lock);
            view = sink->view;
        }
        if (view) view->model_->setUpscalerActive(active);
    };
    model_->upscaleVideo = [upscaler](render::VideoPictureRef picture) { upscaler->show({std::move(picture), nullptr}, std::nullopt); };
    model_->upscaleCodec = [upscaler](std::shared_ptr<SharedSurface> surface, std::optional<std::vector<capture::Rect>> changed) {
        upscaler->show({nullptr, std::move(surface)}, std::move(changed));
    };
    model_->dropUpscaled = [upscaler] { upscaler->dropPictures(); };
    model_->upscalerSize = [upscaler](render::PixelSize size, bool fill) { upscaler->setSize(size, fill); };
}

VideoView::~VideoView() {
    std::lock_guard guard(sink_->lock);
    sink_->view = nullptr;
    model_->onLayers = nullptr;
}

void VideoView::relayout() {
    model_->layout(width(), height(), devicePixelRatioF());
}

void VideoView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void VideoView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QScreen* screen = window() && window()->windowHandle() ? window()->windowHandle()->screen() : nullptr;
    model_->setScreenRate(screen ? screen->refreshRate() : 0);
    relayout();
}

void VideoView::paintEvent(QPaintEvent*) {
    if (trace::on()) trace::write("paint");
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const VideoViewModel::Layers& layers = model_->layers();
    QRectF bounds = rect();
    if (!layers.videoHidden) {
        std::lock_guard guard(sink_->lock);
        if (!sink_->video.isNull()) {
            // The renderer's drawing is already placed at the drawable's size; the software path's
            // picture is placed here.
            QRectF target = sink_->videoIsDrawn ? bounds : placed(bounds, sink_->video.size(), layers.stretch);
            painter.drawImage(target, sink_->video);
        }
    }
    if (!layers.codecHidden && layers.codecContents) {
        SharedSurface& surface = *layers.codecContents;
        surface.lockForReading();
        QImage picture(surface.base(), static_cast<int>(surface.width()), static_cast<int>(surface.height()),
                       static_cast<qsizetype>(surface.bytesPerRow()), QImage::Format_RGB32);
        painter.drawImage(placed(bounds, picture.size(), layers.stretch), picture);
        surface.unlockForReading();
    }
    if (!layers.upscalerHidden) {
        std::lock_guard guard(sink_->lock);
        if (!sink_->upscaled.isNull()) painter.drawImage(bounds, sink_->upscaled);
    }
}

std::optional<PictureUpscaler::Still> VideoView::drawnUp(const webrtc::VideoFrame& frame) const {
    bool fullRange = frame.colorSpace && frame.colorSpace->range == webrtc::ColorSpace::Range::full;
    auto picture = VideoViewModel::convertI420(frame, fullRange);
    if (!picture) return std::nullopt;
    return upscaler_->enlargedStill({std::move(picture), nullptr});
}

}  // namespace kn
