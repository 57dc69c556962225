#pragma once
// The technician's side of the piece codec: joins the chunks of each frame, unpacks it from the
// continuing zstd stream, applies its ops to the canvas, draws the moving-area pictures, asks the host
// for a fresh picture when anything arrives damaged, acknowledges every last chunk, and hands the
// changed rectangles to the window through up to four rotating surfaces.
//
// receive() may be called from the channel's receiving thread; everything else of the decoder runs on
// its queue "kestrelon.piececodec.decoder", and the present hook on the main queue. The figures are
// read under the decoder's count lock from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "picture/codec/codec_zstd.h"
#include "picture/codec/decoder/shared_surface.h"
#include "picture/coders/piece_format.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class PieceDecoder : public std::enable_shared_from_this<PieceDecoder> {
public:
    using Rect = piece::Rect;

    // A moving-area picture to decode: the coded picture is w x fullHeight.
    struct VideoPicture {
        std::uint8_t codec = 0;  // 1 HEVC, 2 H.264
        int w = 0, fullHeight = 0, nalLength = 0;
        std::vector<CodecView> parameterSets;
        CodecView sample;
    };
    struct DecodedVideo {
        std::vector<std::uint32_t> pixels;
        int stride = 0;  // pixels a row
    };
    struct Counts {
        std::int64_t frames = 0, bytes = 0;
    };
    struct Sums {
        std::int64_t changedTiles = 0, frames = 0, bytes = 0;
    };

    static constexpr int kMaxSurfaces = 4;
    static constexpr std::size_t kMaxStale = 256;
    static constexpr std::size_t kMaxUnshown = 64;

    static std::shared_ptr<PieceDecoder> make();
    ~PieceDecoder();

    // --- Hooks (set before the first message) ---
    // A filled surface: size, complete (always true here), and the rectangles changed since the last
    // hand-over or none for the whole picture. Main queue.
    std::function<void(std::shared_ptr<SharedSurface>, std::int64_t width, std::int64_t height, bool complete,
                       std::optional<std::vector<Rect>> changed)>
        present;
    // A feedback message for the host.
    std::function<void(CodecBytes)> send;
    // The moving-area picture decoder; without it every moving-area picture counts as damaged.
    std::function<std::optional<DecodedVideo>(const VideoPicture&)> decodeVideo;
    std::function<bool()> detailedLogging;
    // The media time in seconds when a message arrives and when its handling begins; tests set their own.
    std::function<double()> mediaTime;

    // One message of the screen path that begins with 0x50. Any thread.
    void receive(CodecView message);
    // Drops the canvas and waits for a frame that resets the stream.
    void reset();

    // Figures: the counts are handed out and set back to 0; the sums stay.
    Counts takeCounts();
    Sums sums() const;
    std::pair<int, int> shownSize() const;
    std::shared_ptr<dispatch::Queue> queue() const { return queue_; }
    // The canvas; read on the decoder's queue (or by a test while the queues are idle).
    const piece::Canvas& canvas() const { return canvas_; }

private:
    // The chunks of one frame or video body, by number; past `cap` bytes nothing more is kept and the
    // whole is damaged.
    struct Gathering {
        CodecBytes bytes;
        std::uint32_t number = 0;
        bool tooLong = false;
        bool started() const { return !bytes.empty() || tooLong; }
        void follow(std::uint32_t n);
        void add(CodecView chunk, std::size_t cap);
        std::optional<CodecBytes> take();
    };
    struct HeldVideo {
        std::vector<std::uint32_t> pixels;
        int stride = 0, top = 0, x = 0, y = 0, w = 0, h = 0;
    };

    PieceDecoder();
    void handle(const CodecBytes& message, bool last, double came);
    void framePath(const CodecBytes& message, bool last);
    void videoPath(const CodecBytes& message, bool last);
    void countBytes(std::size_t size);
    void damaged(const char* line);
    void drawHeldVideo();
    void drawVideoRows(const HeldVideo& picture);
    bool behind();
    void dropSurfaces();
    void finishFrame(const std::vector<Rect>& rects);
    void presentRects(std::vector<Rect> rects);
    void flushDeferred();

    std::shared_ptr<dispatch::Queue> queue_;

    // The decoder queue's state.
    piece::Canvas canvas_;
    std::optional<ScreenCodec::ZstdUnstream> unstream_;
    Gathering incoming_;
    bool broken_ = false;
    Gathering videoIncoming_;
    std::optional<HeldVideo> heldVideo_;
    std::vector<std::shared_ptr<SharedSurface>> surfaces_;
    std::vector<std::vector<Rect>> stale_;
    int front_ = -1;
    std::optional<std::vector<Rect>> unshown_;  // none: the whole picture
    std::vector<Rect> deferred_;
    bool deferredRetry_ = false;
    bool showRetry_ = false;
    int waited_ = 0;

    // Under countLock_.
    mutable std::mutex countLock_;
    Counts counts_;
    Sums sums_;
    std::pair<int, int> shownSize_{0, 0};
    int wholeWaiting_ = 0;
    double turnCame_ = 0, turnBegan_ = 0;
};

}  // namespace kn
