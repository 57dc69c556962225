#pragma once
// The host's side of the piece codec (the "text codec" of the log lines): keeps a mirror of what the
// viewer's canvas shows and, for every captured picture, finds the changed bands and the scrolls in
// them, codes what changed as exact rows, dictionary pieces and photo images, compresses the frame in
// one continuing zstd stream, cuts it into chunk messages and sends them at the pace the channel and an
// optional rate cap allow. The viewer's acknowledgements and picture-anew requests come back through
// receiveFeedback().
//
// takePicture, stop, setLAN, setPaused, setRateCap, setSlow and receiveFeedback may be called from any
// thread; everything else runs on the encoder's queue "kestrelon.piececodec.encoder".
//
// Split by role: piece_encoder_cycle.cpp (intake, the frame cycle, packing), piece_encoder_pacing.cpp
// (the sender, rate cap, slow links), piece_encoder_scrolls.cpp (row comparison, shift search, scrolls,
// rectangles, motion hold), piece_encoder_under.cpp (what uncovered areas showed before),
// piece_encoder_writer.cpp (rows, pieces, images), piece_encoder_refine.cpp
// (coarse photos made fine), piece_encoder_feedback.cpp (acknowledgements, restart) and
// piece_encoder_statistics.cpp (the periodic line, scratch upkeep).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "picture/codec/codec_bytes.h"
#include "picture/codec/codec_records.h"
#include "picture/codec/encoder/intra_bands.h"
#include "picture/codec/scroll_back_memory.h"
#include "picture/coders/piece_format.h"
#include "picture/coders/piece_kernels.h"
#include "platform/compress/compress.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class PieceEncoder : public std::enable_shared_from_this<PieceEncoder> {
public:
    using Rect = piece::Rect;
    using Band = piece::Band;

    // A captured picture: 32-bit B, G, R, A pixels, `stride` pixels a row; `keeper` holds the memory.
    struct Picture {
        int width = 0, height = 0, stride = 0;
        const std::uint32_t* pixels = nullptr;
        std::shared_ptr<const void> keeper;
        bool wide = false;  // Display P3
        // A picture owning its pixels (tests, benchmarks).
        static Picture owning(int width, int height, std::vector<std::uint32_t> pixels, bool wide = false);
    };

    // The moving area's window into a clipped video picture: where its rows show and from which row.
    struct VideoWindow {
        int x = 0, y = 0, top = 0, h = 0;
        bool operator==(const VideoWindow&) const = default;
    };
    // One result of the moving area's coder.
    struct VideoOutcome {
        enum class Kind { made, left, failed };
        Kind kind = Kind::made;
        CodedIntraPicture picture;  // of a made outcome
        bool key = false;
        double handedIn = 0;
        std::optional<VideoWindow> shown;
    };
    // The coder of the moving area's pictures: one compression session of the area's size, pictures
    // handed in on the encoder's queue, results collected on the coder's own thread.
    class VideoCoder {
    public:
        virtual ~VideoCoder() = default;
        // The w x h rectangle at (x, y) of 32-bit B, G, R, A pixels (`stride` pixels a row) at `bitRate`
        // bits a second; false when the picture was not taken.
        virtual bool encode(const std::uint32_t* pixels, int stride, int x, int y, int w, int h, std::int64_t bitRate, bool key,
                            bool strict, std::optional<VideoWindow> shown) = 0;
        // Pictures handed in whose result has not come.
        virtual int flying() = 0;
        // The results not yet taken, oldest first; the list is left empty.
        virtual std::vector<VideoOutcome> takeReady() = 0;
        virtual bool hasSession() const = 0;
        virtual bool strict() const = 0;
        // Returns once every picture handed in has its result in the list.
        virtual void completeFrames() = 0;
        // Called on the coder's thread after each result.
        std::function<void()> onReady;
    };

    static constexpr int kMaxSide = 16384;
    static constexpr std::uint32_t kMaxDictionaryIDs = 3'000'000;
    static constexpr std::int64_t kMaxDictionaryPixels = 24'000'000;

    // `format` is the session's piece format level (features switch on at 3, 4, 7 and 8).
    static std::shared_ptr<PieceEncoder> make(int format);
    ~PieceEncoder();

    // --- Set by the owner before the first picture ---
    std::function<void(CodecBytes)> send;            // one chunk message on the screen channel
    std::function<std::uint64_t()> buffered;         // the channel's buffered amount
    std::function<std::uint64_t()> bufferedNow;      // a fresher reading of it
    std::function<void(bool)> onSlowLink;            // main queue
    std::function<bool()> detailedLogging;
    std::function<double()> mediaTime;  // seconds; the dispatch clock when unset
    // The moving area as video (format 5 and above): the coder of the kind; without it the area stays
    // pieces. `videoKind` is H.264 unless the owner chooses HEVC.
    std::function<std::unique_ptr<VideoCoder>(ScreenCodec::IntraKind)> makeVideoCoder;
    ScreenCodec::IntraKind videoKind = ScreenCodec::IntraKind::h264;

    // Any thread: the newest picture and the rectangles that changed since the one before (none: unknown).
    void takePicture(Picture picture, std::optional<std::vector<Rect>> dirty);
    void setLAN(bool lan);
    void setPaused(bool paused);
    void stop();
    void setRateCap(double bytesPerSecond);
    void setSlow(bool slow);
    void receiveFeedback(CodecView message);

    std::shared_ptr<dispatch::Queue> queue() const { return queue_; }

    // --- Read on the encoder's queue (or by a test while the queues are idle) ---
    struct Figures {
        std::int64_t frames = 0, bytes = 0, raw = 0, pieces = 0, newPieces = 0, learned = 0, partial = 0,
                     scrolls = 0, recalled = 0, images = 0, coarse = 0, refined = 0, held = 0, underKept = 0, underPut = 0,
                     videoFrames = 0, videoBytes = 0, videoLeft = 0, videoStarts = 0, videoEnds = 0;
        double work = 0, most = 0;
    };
    const Figures& totals() const { return totals_; }
    const std::vector<std::uint32_t>& mirror() const { return mirror_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Whether the cell of (x, y) shows lossily coded content.
    bool lossyAt(int x, int y) const;
    bool coarseAt(int x, int y) const;
    std::uint32_t dictionarySize() const { return dict_.nextID; }
    double lastWork() const { return lastWork_; }
    bool slow() const { return link_.slow; }
    std::int64_t feedLimit() const { return link_.feedLimit; }
    // Bytes held by the dictionary, shapes and scratch.
    std::size_t memoryBytes() const;
    // The moving area (x, y, w, h), none while there is none; its eased bit rate and draw-in wait.
    std::optional<Rect> movingArea() const { return moving_.area; }
    std::int64_t videoBits() const { return moving_.bits; }
    double drawAfter() const { return moving_.drawAfter; }

private:
    using Time = double;

    // The link: outbox, feed limit, rate cap and the slow-link judgement.
    struct Leaving {
        std::optional<std::pair<Time, std::int64_t>> first;  // (at, waiting)
        std::int64_t sent = 0;
        std::vector<std::pair<Time, std::int64_t>> marks;  // (at, went)
        double peak = 0;
    };
    struct Link {
        bool lan = false;
        std::deque<CodecBytes> outbox;
        bool pumpWaits = false;
        std::int64_t outboxBytes = 0;
        std::int64_t feedLimit = 32000;
        std::int64_t feedFull = 0;
        Time feedWaitedAt = 0;
        double rateCap = 0, capTokens = 0;
        Time capRefill = 0;
        bool slow = false;
        int fastSamples = 0, slowSamples = 0;
        std::optional<Leaving> leaving;
    };
    // The piece dictionary with the shapes of its pieces.
    struct Dictionary {
        bool reset = true;
        std::unordered_map<std::uint64_t, std::uint32_t> ids;
        std::uint32_t nextID = 0;
        std::int64_t pixels = 0;
        piece::ShapeTable shapes;
    };
    // One entry per 128 x 128 cell.
    struct Cells {
        int across = 0, high = 0;
        std::vector<bool> lossy, coarse;
        std::vector<double> photoAt, motionSince;
        std::vector<std::uint32_t> photoRound;
        std::vector<std::uint8_t> motionRounds;
        // Change and churn history, kept only while the moving area can run.
        std::vector<double> changeAt, changeSince, churnAt, churnSince;
        std::vector<std::uint32_t> changeRound, newRound, churnRound;
        std::vector<std::uint8_t> changeRounds, newCount, churnRounds;
        std::size_t count() const { return std::size_t(across) * std::size_t(high); }
        int index(int x, int y) const { return (y / piece::kCellSize) * across + x / piece::kCellSize; }
    };
    struct Scrolls {
        ScrollBackMemory<ScrollBackHashes> scrollBack{piece::kScrollBackBudget};
        std::optional<Band> scrollArea;
        int lastScroll = 0;
        std::vector<Band> forced;
    };
    // What the canvas showed in each cell before a change covered it.
    struct Under {
        std::vector<std::uint32_t> pixels;  // width x height
        std::vector<bool> has, lossy, coarse;
        std::vector<double> touchedAt;
    };
    // The moving area and its video.
    struct Moving {
        std::optional<Rect> area;
        std::optional<std::pair<int, int>> clip;  // (top, full height)
        std::vector<std::uint32_t> input;
        std::unique_ptr<VideoCoder> coder;
        bool key = true, dirty = false, waits = false;
        Time changedAt = 0, easedAt = 0, grewAt = 0, drewInAt = 0;
        std::uint32_t number = 0;
        std::int64_t bits = 0;
        int leftInARow = 0, moved = 0;
        struct Margin {
            Time since = 0;
            int frames = 0;
        };
        std::vector<Margin> marginStill;  // top, bottom, left, right
        struct Scan {
            int frames = 0;
            Time began = 0;
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        };
        std::optional<Scan> drawScan;
        double drawAfter = 3.0;
        // Filled by the writer in each cycle, read by the video step.
        std::vector<int> longMoving, briefMoving, longChanging;
        struct Recent {
            Time at = 0;
            Band band;
        };
        std::vector<Recent> recentBands;
    };
    struct Acks {
        struct Sent {
            bool video = false;
            std::uint32_t number = 0;
            Time at = 0;
        };
        std::deque<Sent> unconfirmed;
        std::deque<std::pair<Time, double>> trips;  // (at, took)
        bool aheadWaits = false;
        Time aheadAt = 0;
    };
    struct Log {
        Time since = 0;
        std::int64_t frames = 0, bytes = 0, raw = 0, pieces = 0, newPieces = 0, scrolls = 0, images = 0;
        double work = 0, most = 0;
        std::int64_t learned = 0, partial = 0, recalled = 0, moving = 0, held = 0, coarse = 0, refined = 0;
        std::int64_t underKept = 0, underPut = 0;
        std::int64_t videoFrames = 0, videoBytes = 0, videoLeft = 0;
    };
    struct Scratch {
        piece::Segmenter segmenter;
        std::vector<std::int32_t> rowLeft, rowRight;
        std::vector<std::uint64_t> signatures;
        std::vector<std::uint32_t> workRow, previousRow;
        struct Need {
            std::int64_t runs = 0, part = 0, boxes = 0;
        };
        Need cutNeed, cutNeedBefore;
        Time cutNeedSince = 0, lastCutAt = 0;
        bool trimWaits = false;
    };
    // A strip the scroll-back memory recognised after a scroll.
    struct Recalled {
        HashCame came;
        std::vector<bool> recognised;
    };

    explicit PieceEncoder(int format);
    Time now() const;
    piece::PixelsView mirrorView() const { return {mirror_.data(), width_, width_, height_}; }
    static piece::PixelsView view(const Picture& p) { return {p.pixels, p.stride, p.width, p.height}; }
    // Runs f on the encoder's queue after the delay, while the encoder lives.
    void later(double seconds, std::function<void(PieceEncoder&)> f);
    void log(const std::string& text, bool always = false) const;

    // Cycle (piece_encoder_cycle.cpp).
    void encodeLatest();
    void resetCells();
    std::optional<std::int64_t> packFrame(const CodecBytes& frame);
    // A packed frame in the period's figures and the totals.
    void countFrame(std::int64_t packed, std::size_t raw, double work);
    void putBack(Picture held, std::optional<std::pair<int, int>> rows, std::optional<Picture> previous);

    // Pacing (piece_encoder_pacing.cpp).
    void pump(bool resume);
    void feedCheck();
    bool backlogOver(std::int64_t limit);
    bool feedBusy(std::int64_t limit);
    void watchLeaving(std::int64_t bytes);
    void leavingTick();
    void judgeLink(bool tookLong, double rate, double peak);
    std::size_t currentChunkSize() const;

    // Feedback (piece_encoder_feedback.cpp).
    void acknowledge(bool video, std::uint32_t number, Time arrived);
    bool tooFarAhead(Time t);
    bool linkCongested(Time t) const;
    void pictureAnew();
    void restart();

    // Scrolls and rectangles (piece_encoder_scrolls.cpp).
    std::vector<Band> compareRows(const Picture& p, int y0, int y1);
    std::vector<Band> groupChangedRows(int y0, int count, int x0);
    std::optional<int> findShift(const Picture& p, const Band& band);
    void applyScroll(const Picture& p, const Band& band, int shift, const std::vector<Recalled>& recalled);
    // Merges the bands, writes the scrolls, and answers the moved bands and the rectangles to code.
    void handleScrolls(const Picture& p, const std::vector<Band>& compared, int compareY0, int compareY1,
                       CodecBytes& frame, std::vector<Band>& moved, std::vector<Band>& rects);
    std::vector<Band> changedRects(const Picture& p, const std::vector<Band>& bands);
    bool motionHold(const std::vector<Band>& rects, Time start);

    // Under-pictures (piece_encoder_under.cpp): answers whether anything was put back.
    bool uncover(const std::vector<Band>& bands, const Picture& p, CodecBytes& frame, Time t);
    bool underMatches(const Picture& p, const Band& line) const;

    // The piece writer (piece_encoder_writer.cpp).
    void writeRegion(const Band& rect, const Picture& p, std::optional<std::pair<int, int>> movedBand, CodecBytes& frame);
    bool photoRepeat(int cell, Time t) const;
    std::optional<CodecBytes> codePhoto(const Picture& p, const Rect& box, int quality) const;

    // The moving area as video (piece_encoder_video.cpp).
    bool videoOn() const { return format_ >= 5 && makeVideoCoder != nullptr; }
    void stepVideo(const Picture& p, bool scrolled, Time t);
    void startVideo(Time t);
    void growVideo(Time t);
    void drawInVideo(const Picture& p, Time t);
    bool feedVideo(const Picture& p, std::int64_t rate);
    void drainVideo();
    void flushVideo();
    void endVideo(Band rows);
    void sendVideoPicture(const CodedIntraPicture& picture, bool key, std::optional<VideoWindow> shown);
    void rerunLast();
    bool movingRecently(Time t, Band area) const;
    Band refineWithRecent(Band area, Time t) const;
    void coverArea(const Rect& area);
    void forgetCellHistory(const Rect& area);
    std::vector<Band> cutAroundMovingArea(const std::vector<Band>& rects, const Picture& p) const;
    void noteRecentBands(const std::vector<Band>& rects, bool anyMoved, Time t);
    void noteChurn(int x, int y, Time t);

    // Refinement (piece_encoder_refine.cpp).
    void refineCoarse();

    // Statistics and scratch (piece_encoder_statistics.cpp).
    void logStatistics(Time t);
    void noteCut();
    void idleTrimCheck();
    void trimScratch(Scratch::Need need, bool all);

    const int format_;
    std::shared_ptr<dispatch::Queue> queue_;

    // Intake, under waitingLock_.
    std::mutex waitingLock_;
    std::optional<Picture> latest_;
    std::optional<std::pair<int, int>> latestRows_{std::pair{0, 0}};  // none: compare every row

    // The encoder's queue from here on.
    std::optional<Picture> last_;
    bool paused_ = false, stopped_ = false, retry_ = false, motionWaits_ = false, refineWaits_ = false;
    std::vector<std::uint32_t> mirror_;
    int width_ = 0, height_ = 0;
    bool fresh_ = true, streamFresh_ = true;
    std::optional<compress::ZstdCompressStream> stream_;
    std::uint8_t streamCount_ = 0;
    bool streamBroken_ = false;
    std::uint32_t frameNumber_ = 0;
    std::uint32_t round_ = 0;
    bool coarseNow_ = false;
    Time lastFrameAt_ = 0, lastChangeAt_ = 0;
    double lastWork_ = 0;
    struct Times {
        double compare = 0, find = 0, move = 0;
    } times_;
    struct Steps {
        double photo = 0, cut = 0, rows = 0, pieces = 0;
    } steps_;

    Link link_;
    Dictionary dict_;
    Cells cells_;
    Scrolls scrolls_;
    Under under_;
    Acks acks_;
    Log log_;
    Figures totals_;
    Scratch scratch_;
    Moving moving_;
};

}  // namespace kn
