// The host's picture as pieces: when the session chose the piece codec, the capture feeds the piece
// encoder instead of the tile encoder, whose parts and probes then go nowhere; the piece encoder's
// chunks go out through the session's send hook and its slow-link report joins the host's own.

#include <limits>

#include "picture/capture/screen_capturer.h"
#include "picture/codec/host/screen_codec_host.h"

namespace kn {

namespace {

// The captured picture as the piece encoder reads it, holding the capture's memory while it is read.
// Captures on this system carry sRGB (X11 has no wide-gamut tag), so the picture is never Display P3.
PieceEncoder::Picture piecePicture(const PictureRef& picture) {
    const auto& image = picture->image;
    PieceEncoder::Picture out;
    out.width = image.width;
    out.height = image.height;
    out.stride = image.stride / 4;
    out.pixels = reinterpret_cast<const std::uint32_t*>(image.data);
    out.keeper = picture;
    return out;
}

std::optional<std::vector<PieceEncoder::Rect>> pieceRects(const std::optional<std::vector<ScreenCodec::Rect>>& dirty) {
    if (!dirty) return std::nullopt;
    constexpr std::int64_t top = std::numeric_limits<int>::max();
    std::vector<PieceEncoder::Rect> out;
    out.reserve(dirty->size());
    for (const auto& r : *dirty)
        out.push_back({int(std::clamp<std::int64_t>(r.x, 0, top)), int(std::clamp<std::int64_t>(r.y, 0, top)),
                       int(std::clamp<std::int64_t>(r.w, 0, top)), int(std::clamp<std::int64_t>(r.h, 0, top))});
    return out;
}

}  // namespace

void ScreenCodecHost::wirePieces() {
    pieces_ = PieceEncoder::make(hooks_.piecesFormat);
    pieces_->send = hooks_.send;
    auto buffered = hooks_.buffered;
    auto reading = [](std::function<std::int64_t()> f) -> std::function<std::uint64_t()> {
        return [f = std::move(f)]() -> std::uint64_t { return f ? std::uint64_t(std::max<std::int64_t>(f(), 0)) : 0; };
    };
    pieces_->buffered = reading(buffered);
    pieces_->bufferedNow = reading(hooks_.bufferedNow ? hooks_.bufferedNow : buffered);
    pieces_->detailedLogging = [] { return detailedLogging.load(); };
    if (hooks_.piecesVideo && env_.makePieceVideoCoder) {
        pieces_->videoKind = *hooks_.piecesVideo;
        pieces_->makeVideoCoder = env_.makePieceVideoCoder;
    }
    std::weak_ptr<ScreenCodecHost> weak = weak_from_this();
    pieces_->onSlowLink = [weak](bool slow) {
        dispatch::mainQueue().async([weak, slow] {
            if (auto self = weak.lock(); self && slow != self->slow_) self->reduceChanged(slow, self->busy_);
        });
    };
}

ScreenCodecCapture::FrameHook ScreenCodecHost::frameIntake() const {
    if (pieces_) {
        std::weak_ptr<PieceEncoder> pieces = pieces_;
        return [pieces](PictureRef picture, std::optional<std::vector<ScreenCodec::Rect>> dirty, std::optional<WindowList>) {
            auto p = pieces.lock();
            if (p && picture && picture->image.data) p->takePicture(piecePicture(picture), pieceRects(dirty));
        };
    }
    std::weak_ptr<ScreenCodecEncoder> encoder = encoder_;
    return [encoder](PictureRef picture, std::optional<std::vector<ScreenCodec::Rect>> dirty, std::optional<WindowList> windows) {
        if (auto e = encoder.lock()) e->takeFrame(std::move(picture), std::move(dirty), std::move(windows));
    };
}

}  // namespace kn
