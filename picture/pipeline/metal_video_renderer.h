#pragma once
// The GPU renderer of decoded video pictures (OpenGL here): converts two-plane pictures to RGB with
// their matrix and range, fits or stretches them into the drawable and hands each drawing to the view.
// Only the newest picture is drawn; pictures that arrive while one is drawn replace each other.

#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/render/render_math.h"
#include "platform/render/video_picture.h"

namespace kn {

class MetalVideoRenderer : public std::enable_shared_from_this<MetalVideoRenderer> {
public:
    // Draws one picture into a W × H image (empty: nothing drawn).
    using Draw = std::function<render::Image(const render::VideoPicture&, int, int, bool aspectFill)>;

    // On the GL path; none when no GL context can be made or its shaders do not compile.
    static std::shared_ptr<MetalVideoRenderer> make();
    // On any drawing function (tests draw on the CPU pass).
    static std::shared_ptr<MetalVideoRenderer> make(Draw draw);

    // Any thread: hands over a decoded picture.
    void render(render::VideoPictureRef picture);
    // Any thread: forgets the pictures and draws black.
    void clear();

    // The owner's size and fill, in drawable pixels (under the lock).
    void setSize(render::PixelSize size, bool aspectFill);
    render::VideoPictureRef last() const;

    // Each drawing, on the renderer's queue, with whether it is in Display P3 (else sRGB).
    std::function<void(const render::Image&, bool wideColors)> onDrawn;

    dispatch::Queue& queue() { return *queue_; }

private:
    explicit MetalVideoRenderer(Draw draw);
    void drawLoop();
    void drawOne(const render::VideoPicture& picture, render::PixelSize size, bool fill);

    Draw draw_;
    mutable std::mutex lock_;
    render::VideoPictureRef pending_, last_;
    bool drawing_ = false;
    render::PixelSize size_;
    bool aspectFill_ = false;
    std::shared_ptr<dispatch::Queue> queue_;
    bool wideColors_ = false;  // the queue's
};

}  // namespace kn
