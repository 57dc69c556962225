#pragma once
// The technician's picture surface: shows the remote screen as video frames (drawn by the GPU renderer
// when "useMetalRenderer" is on and a GL context can be made, else by the software path), as pictures of
// the own screen codecs, or as the upscaler's drawing. Its rules live in VideoViewModel; this view only
// paints what the model says is visible. Mouse events pass through it to the view beneath. The picture
// upscaler draws above the other two while it reports itself active.

#include <QImage>
#include <QWidget>
#include <memory>
#include <mutex>

#include "picture/pipeline/picture_upscaler.h"
#include "picture/pipeline/video_view_model.h"

namespace kn {

class UserDefaults;

class VideoView : public QWidget {
public:
    // "useMetalRenderer", read once when a view is made (absent reads false).
    static bool wantsGpuRenderer(const UserDefaults& defaults);

    // The upscaler reads and watches "smartUpscaling" in the program's settings.
    explicit VideoView(bool useGpuRenderer, QWidget* parent = nullptr);
    // defaults: where the upscaler reads its setting (none: it stays on).
    VideoView(UserDefaults* defaults, bool useGpuRenderer, QWidget* parent = nullptr);
    ~VideoView() override;

    VideoViewModel& model() { return *model_; }
    // The picture upscaler, to ask it for enlarged stills of pictures.
    const std::shared_ptr<PictureUpscaler>& upscaler() const { return upscaler_; }
    // The viewer's still of a frame as this view shows it: enlarged the way the upscaler enlarges it;
    // none when the view does not show the picture enlarged. Any thread.
    std::optional<PictureUpscaler::Still> drawnUp(const webrtc::VideoFrame& frame) const;
    // The library's rendering thread: a decoded frame of the track.
    void renderFrame(const webrtc::VideoFrame& frame) { model_->renderFrame(frame); }
    bool drawsOnGpu() const { return model_->metal() != nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Sink;
    void relayout();

    std::shared_ptr<VideoViewModel> model_;
    std::shared_ptr<PictureUpscaler> upscaler_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace kn
