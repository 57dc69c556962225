#include "picture/pipeline/metal_video_renderer.h"

#include "platform/render/gl_video_renderer.h"

namespace kn {

MetalVideoRenderer::MetalVideoRenderer(Draw draw)
    : draw_(std::move(draw)), queue_(dispatch::makeSerialQueue("kestrelon.video.metal")) {}

std::shared_ptr<MetalVideoRenderer> MetalVideoRenderer::make() {
    render::GlVideoRenderer* gl = render::GlVideoRenderer::shared();
    if (!gl) return nullptr;
    return make([gl](const render::VideoPicture& picture, int w, int h, bool fill) { return gl->draw(picture, w, h, fill); });
}

std::shared_ptr<MetalVideoRenderer> MetalVideoRenderer::make(Draw draw) {
    return std::shared_ptr<MetalVideoRenderer>(new MetalVideoRenderer(std::move(draw)));
}

void MetalVideoRenderer::render(render::VideoPictureRef picture) {
    bool wasDrawing;
    {
        std::lock_guard guard(lock_);
        pending_ = picture;
        last_ = std::move(picture);
        wasDrawing = drawing_;
        drawing_ = true;
    }
    if (!wasDrawing) queue_->async([self = shared_from_this()] { self->drawLoop(); });
}

void MetalVideoRenderer::drawLoop() {
    std::unique_lock guard(lock_);
    while (pending_) {
        render::VideoPictureRef picture = std::move(pending_);
        pending_.reset();
        render::PixelSize size = size_;
        bool fill = aspectFill_;
        guard.unlock();
        drawOne(*picture, size, fill);
        guard.lock();
    }
    drawing_ = false;
}

void MetalVideoRenderer::drawOne(const render::VideoPicture& picture, render::PixelSize size, bool fill) {
    if (size.width < 1 || size.height < 1 || picture.planes != 2) return;
    bool p3 = picture.primaries && *picture.primaries == render::kPrimariesP3;
    if (p3 != wideColors_) wideColors_ = p3;
    render::Image image = draw_(picture, size.width, size.height, fill);
    if (image.pixels.empty() || !onDrawn) return;
    onDrawn(image, wideColors_);
}

void MetalVideoRenderer::clear() {
    render::PixelSize size;
    {
        std::lock_guard guard(lock_);
        last_.reset();
        pending_.reset();
        size = size_;
    }
    queue_->async([self = shared_from_this(), size] {
        if (size.width < 1 || size.height < 1 || !self->onDrawn) return;
        render::Image black{size.width, size.height, std::vector<std::uint32_t>(static_cast<std::size_t>(size.width) * size.height, 0xff000000u)};
        self->onDrawn(black, self->wideColors_);
    });
}

void MetalVideoRenderer::setSize(render::PixelSize size, bool aspectFill) {
    std::lock_guard guard(lock_);
    size_ = size;
    aspectFill_ = aspectFill;
}

render::VideoPictureRef MetalVideoRenderer::last() const {
    std::lock_guard guard(lock_);
    return last_;
}

}  // namespace kn
