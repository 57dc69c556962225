#pragma once
// What the technician's picture surface does, apart from drawing: it takes the decoded frames of the
// session's video track and the pictures of the own screen codecs, holds video frames until the sync
// clock says they are due, decides which picture is visible (video, codec picture, the upscaler's),
// hands pictures on to the renderer, the upscaler and the owner's hooks, and keeps the drawable size.
//
// Threads: renderFrame() runs on the library's rendering thread; the hold queue presents held frames;
// the display queue feeds the software path; everything else runs on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "picture/codec/decoder/shared_surface.h"
#include "picture/pipeline/metal_video_renderer.h"
#include "platform/capture/source.h"
#include "platform/dispatch/dispatch.h"
#include "platform/render/render_math.h"
#include "platform/render/video_picture.h"
#include "platform/webrtc/video.h"

namespace kn {

class SyncClock;

// A picture that is shown: a video picture, or a codec picture's surface.
struct ShownPicture {
    render::VideoPictureRef video;
    std::shared_ptr<SharedSurface> surface;
};

class VideoViewModel : public webrtc::VideoRenderer, public std::enable_shared_from_this<VideoViewModel> {
public:
    struct Size {
        double width = 0, height = 0;
        bool operator==(const Size&) const = default;
    };
    // What the view shows, bottom to top.
    struct Layers {
        bool videoHidden = false;     // the software path's picture or the renderer's drawing
        bool codecHidden = true;
        bool upscalerHidden = true;
        std::shared_ptr<SharedSurface> codecContents;
        bool stretch = false;
    };

    // metal: the GPU renderer, or none for the software path.
    static std::shared_ptr<VideoViewModel> make(std::shared_ptr<MetalVideoRenderer> metal);
    ~VideoViewModel() override;

    // The library's rendering thread: one decoded frame. The size notice is not needed (each frame
    // carries its size).
    void renderFrame(const webrtc::VideoFrame& frame) override;
    void setSize(double, double) override {}

    // Main thread.
    void clear();
    void showCodecPicture(std::shared_ptr<SharedSurface> surface, bool complete,
                          std::optional<std::vector<capture::Rect>> changed, int width, int height);
    void codecEnded();
    void applyStretch();
    // The view's bounds in points and its backing scale (0 = none known: 2).
    void layout(double width, double height, double scale);
    // The maximum frame rate of the screen the view is on; 0 = no window or screen.
    void setScreenRate(double fps);
    // The upscaler reports whether it draws the picture.
    void setUpscalerActive(bool active);

    // Set by the owners.
    bool stretch = false;
    std::function<void(const ShownPicture&)> onFrame;
    std::function<void(Size)> onSizeChange;
    void setSyncClock(std::shared_ptr<SyncClock> clock);
    void setVideoP3(std::optional<bool> p3);
    std::string decodedTagsText() const;

    // Set by the view: the layers changed (main queue); a picture for the software path with whether
    // the path must start again (a new format) (display queue); the software path drops its picture
    // (display queue).
    std::function<void()> onLayers;
    std::function<void(render::VideoPictureRef, bool flush)> onDisplay;
    std::function<void()> onDisplayCleared;
    // The upscaler's seams: video pictures, codec surfaces with their changes (absent = all), dropping.
    std::function<void(render::VideoPictureRef)> upscaleVideo;
    std::function<void(std::shared_ptr<SharedSurface>, std::optional<std::vector<capture::Rect>>)> upscaleCodec;
    std::function<void()> dropUpscaled;
    std::function<void(render::PixelSize, bool fill)> upscalerSize;

    const Layers& layers() const { return layers_; }
    MetalVideoRenderer* metal() const { return metal_.get(); }
    double displayLatency() const;
    render::PixelSize drawableSize() const { return drawable_; }
    Size codecSize() const { return codecSize_; }
    bool codecOnScreen() const { return codecOnScreen_; }
    bool holdingCodecPicture() const { return held_.has_value(); }
    std::uint64_t holdPending() const;
    double holdLast() const;

    // The frame as a two-plane picture: I420 rows copied and the chroma planes interleaved, full range
    // when asked (else video range). None for a frame whose buffer does not hold its size.
    static render::VideoPictureRef convertI420(const webrtc::VideoFrame& frame, bool fullRange);
    // The text of a picture's colour tags, as the log line and the owner's question give it.
    static std::string tagsText(const render::VideoPicture& picture);

private:
    explicit VideoViewModel(std::shared_ptr<MetalVideoRenderer> metal);
    bool holdForSync(render::VideoPictureRef picture, std::uint32_t rtpTimestamp);
    void releaseHeld(render::VideoPictureRef picture, std::uint64_t generation);
    void presentFrame(render::VideoPictureRef picture);
    void putCodecPicture(std::shared_ptr<SharedSurface> surface, bool complete, int width, int height);
    void leaveCodec(std::int64_t ticket);
    void updateDrawableSizes();
    void layersChanged();

    std::shared_ptr<MetalVideoRenderer> metal_;
    std::shared_ptr<dispatch::Queue> displayQueue_, holdQueue_;

    // Main thread.
    Layers layers_;
    bool codecOnScreen_ = false, upscalerCovers_ = false, codecFillingIn_ = false;
    std::optional<std::vector<capture::Rect>> codecChanged_;
    Size codecSize_;
    struct Held {
        std::shared_ptr<SharedSurface> surface;
        int width, height;
        bool complete;
        double since;
    };
    std::optional<Held> held_;
    std::int64_t codecExits_ = 0;
    double boundsWidth_ = 0, boundsHeight_ = 0, scale_ = 2;
    render::PixelSize drawable_;

    std::mutex codecExitLock_;
    std::int64_t codecExit_ = 0;
    std::mutex codecShowingLock_;
    bool codecShowing_ = false;

    mutable std::mutex syncLock_;
    std::shared_ptr<SyncClock> syncValue_;
    double holdLast_ = 0;
    std::uint64_t holdPending_ = 0, holdGeneration_ = 0;
    double displayLatency_ = 0.025;

    // The presenting path (rendering thread or hold queue; one at a time in practice).
    std::mutex presentLock_;
    Size lastSize_;
    std::optional<std::tuple<int, int, bool, bool>> formatDescription_;

    mutable std::mutex videoP3Lock_;
    std::optional<bool> videoP3_;
    std::string decodedTagsText_;
    bool taggedOnce_ = false;
};

}  // namespace kn
