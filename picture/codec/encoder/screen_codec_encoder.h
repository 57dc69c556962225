#pragma once
// The host side's coder of one picture: captured pictures come in, the changed tiles are hashed and
// classified against the viewer's tile cache as the host mirrors it, what the viewer lacks is coded,
// and the records leave as numbered, packed parts through the send hook. The viewer's answers come back
// through receiveViewerMessage.
//
// All state lives on the serial queue "kestrelon.codec.encode"; the option operations and the two doors
// (takeFrame, receiveViewerMessage) may be called from any thread and hop there. The pacing rules take
// the time and the measurements as arguments, so tests replay timelines on the manual clock.
//
// The class is split by role: screen_codec_encoder.cpp (set-up, options, grid and colour, taking a
// picture), _pass.cpp (admission, tile pass, end of a frame), _hashing.cpp (changed-tile hashing),
// _parts.cpp (packing and sending parts), _viewer.cpp (the viewer's messages, acknowledgements and the
// tiles stored on the viewer).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "picture/codec/codec_bytes.h"
#include "picture/codec/codec_parts.h"
#include "picture/codec/codec_records.h"
#include "picture/codec/codec_zstd.h"
#include "picture/codec/encoder/codec_pacer.h"
#include "picture/codec/encoder/intra_bands.h"
#include "picture/codec/encoder/load_meter.h"
#include "picture/codec/encoder/motion_routines.h"
#include "picture/codec/encoder/send_path.h"
#include "picture/codec/encoder/tile_content_coder.h"
#include "picture/codec/scroll_back_memory.h"
#include "picture/codec/tile_lru.h"
#include "platform/capture/source.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

namespace color {
class RgbConverter;
}

// One captured picture as the encoder takes it: BGRX pixels and the colour space attached to them.
struct CapturedPicture {
    capture::Image image;
    // The ICC profile attached to the picture; an empty profile stands for the built-in sRGB space, none
    // for a picture without a colour space.
    std::optional<std::vector<std::uint8_t>> profile;
};
using PictureRef = std::shared_ptr<const CapturedPicture>;
// The on-screen windows that came with a picture: window number to frame.
using WindowList = std::map<std::uint32_t, ScreenCodec::Rect>;

// The pieces of a hashing range a..b whose slots are sorted by tile row (`rowOfSlot`, one entry a slot):
// (first slot, count), one per tile row, cut into pieces of max(16, (b - a) / 8) slots when there are at
// most 3 rows and at least 32 tiles, so that the workers share the work.
std::vector<std::pair<std::size_t, std::size_t>> hashPieces(const std::vector<std::int64_t>& rowOfSlot, std::size_t a,
                                                            std::size_t b);

class ScreenCodecEncoder : public std::enable_shared_from_this<ScreenCodecEncoder> {
public:
    // Why a call of sendIfReady did not start a run.
    enum class Hold : std::uint8_t { rate, frames, bytes, buffer, quiet, pace, limit };
    static constexpr int kHoldCount = 7;

    struct Hooks {
        std::function<void(CodecBytes)> send;
        std::function<std::int64_t()> buffered;
        std::function<void(double)> sendProbe;
        std::function<void(bool)> onSlowLink;
        std::function<void(bool)> onBusy;
        // The intra coder of the coarse pictures (none: coarse tiles stay tiles), made for a kind, taking
        // over an encoder prepared ahead when it has that kind.
        std::function<std::shared_ptr<IntraBandCoder>(ScreenCodec::IntraKind, std::shared_ptr<IntraBandCoder>)>
            makeIntraEncoder;
        // Packs one exact band as an LZMA picture; none when it cannot.
        std::function<std::optional<CodedIntraPicture>(const std::uint8_t*, std::size_t, const IntraBand&)> packBandLZMA;
    };

    struct InFlight {
        std::uint32_t frame = 0;
        std::int64_t bytes = 0;
        double sentAt = 0;
        CodecPacer::Mark mark;
    };
    struct PendingKeep {
        std::uint64_t hash = 0;
        std::uint8_t quality = 0;
        double at = 0;
    };
    // Frames or pictures in the current second and the most in any second since the last reset.
    struct BusiestSecond {
        double start = 0;
        std::int64_t now = 0, most = 0;
        void count(double t) {
            if (t - start >= 1) {
                start = t;
                now = 0;
            }
            ++now;
            most = std::max(most, now);
        }
    };
    struct FirstPicture {
        double start = 0;
        std::int64_t tiles = 0, bytes = 0, frames = 0;
        std::uint32_t lastFrame = 0;
        double sentAt = 0;
        std::int64_t begun = 1;
    };
    // The figures since the last diagnostics line, gathered only while diagnostics are on.
    struct Diag {
        std::int64_t taken = 0, passedOver = 0;
        double take = 0;
        std::int64_t passes = 0, fast = 0;
        double wall = 0, cpu = 0, aside = 0, mostWork = 0;
        std::array<std::int64_t, kHoldCount> held{};
        std::uint32_t mostInFlight = 0;
        double arrived = 0;
        std::int64_t arrivedCount = 0;
        double shown = 0;
        std::int64_t shownCount = 0;
        std::int64_t tiles = 0, moves = 0, scrolls = 0, bytes = 0;
        double find = 0, scrollFind = 0;
        std::int64_t listed = 0, plain = 0, notFound = 0;
    };

    // Everything the encode queue owns. Tests read it through state() on that queue.
    struct State {
        // Picture and grid.
        std::int64_t width = 0, height = 0, cols = 0, rows = 0;
        std::uint8_t generation = 0;
        bool pastSentNoted = false;
        std::vector<std::uint64_t> lastSent;
        std::vector<bool> pending;
        std::int64_t pendingCount = 0;
        std::vector<ScreenCodec::Rect> dirtyRects;
        std::vector<std::uint8_t> lossy;  // quality of each tile's viewer copy
        std::vector<bool> photoTile;
        std::vector<bool> movedFine;
        std::int64_t movedFineCount = 0, coarseCount = 0;
        std::vector<double> coarseAt;
        double lastCoarseAt = 0, lastRefineAt = 0;
        std::int64_t refineCursor = 0;
        std::int64_t cursor = 0;
        PictureRef latest;
        std::vector<std::uint32_t> mirror;  // the viewer's picture as the host believes it, width a row
        std::vector<std::uint32_t> reduced;  // converted or table-mapped copy, width a row; empty = none
        std::optional<WindowList> capturedWindows;
        // The window-move search (reset with every new grid).
        std::optional<WindowList> mirrorWindows;
        std::map<std::uint32_t, std::vector<ScreenCodec::Rect>> listHistory;
        std::map<std::uint32_t, std::pair<std::int64_t, std::int64_t>> listOffsets;
        std::map<std::uint32_t, std::int64_t> pictureLags;
        struct MoveLog {
            std::int64_t listed = 0, plain = 0, behind = 0, notFound = 0, tolerant = 0;
        } moveLog;
        // Row hashes of what scrolls pushed out of the viewer's picture (its scroll-back memory).
        ScrollBackMemory<ScrollBackHashes> scrollBack;
        struct RecallLog {
            std::int64_t pixels = 0, tiles = 0;
        } recallLog;
        // Blended scrolls: how many, and the tiles left as moved; tenths of the blend per application.
        struct ApproxLog {
            std::int64_t scrolls = 0, close = 0;
        } approxLog;
        std::map<std::string, std::map<std::int64_t, std::int64_t>> fractionLog;
        // Tiles left as the viewer's whole-row scroll made them after blended scrolls, sent exactly 0.15 s
        // after the last one; the last fractional shift found and when.
        std::set<std::int64_t> approxTiles;
        double approxAt = 0;
        bool approxTimer = false;
        std::optional<std::pair<double, double>> lastFraction;
        struct MovedChanged {
            std::int64_t total = 0, cached = 0, compared = 0, slight = 0, worstSlight = 0;
            double meanSum = 0;
        } movedChanged;

        // The statistics log's interval.
        struct Logged {
            std::int64_t frames = 0, bytes = 0, tiles = 0, moves = 0, scrolls = 0;
            double work = 0, maxWork = 0, since = 0;
        } logged;
        BusiestSecond sentSecond;
        struct ScreenGave {
            std::int64_t pictures = 0, passedOver = 0;
            BusiestSecond second;
        } screenGave;
        std::int64_t storedRefs = 0;
        // The scroll search's matched columns of this frame (each with the first row of its region), and
        // the tiles a whole-pixel scroll fills by itself.
        std::vector<std::pair<motion::Strip, std::int64_t>> scrollStrips;
        std::vector<bool> scrollFilled;
        // Quarter hashes of the tiles sent, with the tile hash and the quarter they sit in.
        TileLRU<std::pair<std::uint64_t, std::uint8_t>> quarterIndex{65'536};
        std::function<std::optional<std::pair<double, double>>()> ownRoundTrip;

        // Coarse pictures and exact bands.
        std::shared_ptr<IntraBandCoder> intraEncoder, readyIntra;
        bool intraChosen = false, lzmaOffered = false;
        double lzmaSpeed = 2'500'000, lzmaRatio = 25;
        struct IntraLog {
            std::int64_t bands = 0, tiles = 0, bytes = 0, fallback = 0;
            double time = 0;
        } intraLog;
        double windowsMovedAt = -1e300;
        double lastMovedAt = 0, lastMotionAt = 0;

        // Colour.
        bool captureSpaceKnown = false;
        std::optional<std::vector<std::uint8_t>> captureSpace;
        std::shared_ptr<const color::RgbConverter> converter;
        std::optional<std::vector<std::uint8_t>> tileSpace;  // ICC profile announced with the grid
        bool ownColors = false, colorsChanged = false;
        std::shared_ptr<const std::vector<std::uint32_t>> colorTable;
        std::int64_t tileColors = 0;
        std::uint64_t hashSalt = 0;
        std::uint8_t reduction = 0;

        // Tile caches and the viewer's store.
        TileLRU<std::uint8_t> cache{16'384};
        bool storing = false;
        std::function<bool(std::uint64_t)> storedSummary;  // the viewer's summary of its stored tiles
        std::unordered_map<std::uint64_t, std::uint8_t> storedHere;
        std::unordered_set<std::uint64_t> notStored, storedUsed;
        std::map<std::int64_t, PendingKeep> pendingKeep;
        bool keepTimer = false;
        std::int64_t lostCount = 0;

        // Capabilities the viewer grants.
        bool blocks = false, columns = false, zstd = false, streamOffered = false, quarters = false,
             lowTiles = false, scrollBackOffered = false, scrollBackOn = false, coarseFirst = false,
             coarseChange = false;
        bool streamRefused = false, streamFailed = false;

        // Link, pacing and load.
        std::uint32_t frame = 0, acked = 0, arrivedFrame = 0;
        std::vector<InFlight> inFlight;
        double rate = 0;
        double lastAckAt = 0, measuredTime = 0;
        std::int64_t measuredBytes = 0, slowSamples = 0, fastSamples = 0;
        bool arrivals = false;
        bool lan = false, relayed = false, slow = false, hidden = false, paused = false, busy = false,
             trainOffered = false, linkLimited = false, waitedForLink = false, continuing = false,
             ownConnection = false;
        std::int64_t frameBudget = 64'000;
        CodecPacer pacer;
        double paceRate = 0;
        bool paceRamping = false;
        double paceStartedAt = 0;
        double rateCap = 0, capTokens = 0, capRefill = 0;
        double packRatio = 0.5;
        std::int64_t tileBytes = 700;
        double rateInterval = 1.0 / 60, rateSlot = 0, lastProcessed = 0, workAverage = 0;
        std::int64_t quietFrames = 0;
        double linkBound = 0;
        std::int64_t frameBytes = 0;
        std::int64_t outboxBytes = 0;
        std::vector<CodecBytes> outbox;
        std::size_t outboxFirst = 0;
        PaceTokens paceTokens;
        bool paceHeld = false;
        double lastProbe = 0, trainWaitUntil = 0;
        std::optional<FirstPicture> firstPicture;
        bool firstPictureNoted = false;
        std::int64_t topFPS = 60;
        double lastViewerInputAt = 0;

        LoadMeter load;

        // Diagnostics.
        bool diagOn = false;
        std::uint8_t heldBits = 0;
        Diag diag;
        // (frame, time sent) of the last frames, at most 64, while diagnostics are on.
        std::vector<std::pair<std::uint32_t, double>> diagSent;
        double runCPU = 0;
        double runFPS = 60;  // the frame rate the last admission worked out  // the coding thread's processor time when the run started
        std::int64_t passes = 0;  // runs admitted since the encoder was made
        std::string lastStopReason;

        // The pace of the current picture (beyond paceRate, paceRamping and the token bucket).
        std::vector<double> paceProbes;  // the last round trips while pacing, at most 3
        std::vector<std::pair<double, double>> paceClimb;  // (time, rate) of the ramp, at most 64
        double paceEasedAt = 0, paceFirstOut = 0, paceQueued = 0, paceStartFromBurst = 0, paceLastSent = 0,
               paceLastRTT = 0, paceKnown = 0, paceLink = 0, paceRampEndedAt = 0, paceTop = 0;
        // A link rate known without measuring here (the session's estimate, or a burst's); 0 = none.
        double bandwidthHint = 0;
        // Probe trains that check the link again.
        bool trainChecking = false, linkReadFast = false;
        double lastLinkCheck = 0, linkCheckEvery = 2;
    };

    static std::shared_ptr<ScreenCodecEncoder> make();
    ~ScreenCodecEncoder();
    ScreenCodecEncoder(const ScreenCodecEncoder&) = delete;
    ScreenCodecEncoder& operator=(const ScreenCodecEncoder&) = delete;

    // Hooks are filled before the first picture and not changed afterwards.
    Hooks hooks;

    // --- Option operations (any thread; the work runs on the encode queue in call order) ---
    void setLAN(bool on);
    void setRelayed(bool on);
    void setLanes(bool on);
    void setOwnConnection(bool on);
    void setSlow(bool on);
    void setHidden(bool on);
    void setPaused(bool on);
    void setTrains(bool on);
    void setTopFPS(std::int64_t fps);
    void setOwnColors(bool on);
    void setColorMode(const std::string& mode);
    void setReduction(std::uint8_t value);
    void setBlocks(bool on);
    void setZstd(bool on);
    void setColumns(bool on);
    void setStream(bool on);
    void setQuarters(bool on);
    void setLowTiles(bool on);
    // The viewer's answer to a probe ("ts": the send time the probe carried), a round trip the connection
    // measured, and the session's estimate of the link in bits a second; any thread.
    void probeAcked(double sentAt);
    // An upper bound of the sending rate in bytes a second (0: none).
    void setRateCap(double bytesPerSecond);
    // The own connection's smoothed and shortest round trip, when it paces by itself.
    void setRoundTripSource(std::function<std::optional<std::pair<double, double>>()> source);
    // The viewer decodes its lanes on several threads: the send queue may go faster.
    void setLaneThreads(bool on);
    void noteRoundTrip(double rtt);
    void setLinkBits(double bits);
    // The picture codecs the viewer decodes ("hevc", "h264", "lzma"), and an intra coder prepared ahead.
    void setIntraCodecs(std::vector<std::string> names);
    void intraReadyAhead(std::shared_ptr<IntraBandCoder> encoder);
    // Whether this computer has a hardware HEVC encoder (false here unless a test says otherwise).
    static inline std::atomic<bool> hardwareHEVCAvailable{false};
    // The viewer keeps the rows that scrolls push out; taken into the next picture grid.
    void setScrollBack(bool on);
    void setDiagnostics(bool on);
    // The diagnostics line of the period since the last request (the empty text for the first one,
    // which switches the gathering on); the completion runs on the encode queue.
    void diagnostics(std::function<void(std::string)> completion);
    // The line from the current figures (on the encode queue).
    std::string diagnosticsText() const;
    // The viewer's tile store: on, and the summary's tiles known from earlier sessions.
    // The viewer keeps tiles; with a summary, the membership test of its Bloom filter (which replaces the
    // one before; none leaves it in place).
    void setStore(bool on, std::function<bool(std::uint64_t)> summary = nullptr);
    void addStoredTiles(std::unordered_map<std::uint64_t, std::uint8_t> tiles);
    void refresh();
    // Average colours around points given as fractions of the picture, on the main queue; none at all
    // without a picture.
    void colorSamples(std::vector<std::pair<double, double>> points, int radius,
                      std::function<void(std::optional<std::vector<std::array<std::uint8_t, 3>>>)> completion);

    // --- The two doors ---
    // A captured picture and the rectangles that changed since the one before (none: everything).
    void takeFrame(PictureRef picture, std::optional<std::vector<ScreenCodec::Rect>> dirty,
                   std::optional<WindowList> windows);
    // One message of the viewer on the screen channel.
    void receiveViewerMessage(CodecView message);

    // --- On the encode queue ---
    dispatch::Queue& queue() { return *queue_; }
    const State& state() const { return s_; }
    State& mutableState() { return s_; }
    void take(PictureRef picture, std::optional<std::vector<ScreenCodec::Rect>> dirty,
              std::optional<WindowList> windows);
    void sendIfReady();
    // Why the last call of sendIfReady held, as hold bits (also without diagnostics), for tests.
    std::uint8_t lastHolds() const { return lastHolds_; }
    AsideWork& aside() { return *aside_; }
    // Frames that waited for the link and the busy share since the last call (any thread).
    std::pair<std::int64_t, double> takeLag();
    TileCodingOptions tileCodingOptions() const;
    // Lets parts out of the outbox as the pace allows; arms itself again while parts remain.
    void drainOutbox();
    std::int64_t inFlightLimit() const;
    std::int64_t frameAllowance() const;
    std::uint32_t framesWindow() const;

    // Every trial shift (dx, dy) in -32..32 squared, by square ring around the centre; built once.
    // A timer's delay in seconds as a dispatch duration, rounded up so that the timer never fires before
    // the moment it waits for.
    static dispatch::Duration timerDelay(double seconds);
    // The calling thread's processor time in seconds.
    static double threadCPUSeconds();
    static const std::vector<std::pair<std::int8_t, std::int8_t>>& trialOffsets();

    // The process-wide picture generation: 1 to 255, never 0, shared by all encoders.
    static std::uint8_t takeNextGeneration();
    static void resetGenerationsForTest(std::uint8_t value);

    // Average colour of the square of radius r around (cx, cy) clamped into the picture; none for a
    // point that is not finite. Public for the tests of the clamping.
    static std::optional<std::array<std::uint8_t, 3>> averageColor(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                                                   std::int64_t width, std::int64_t height, double x,
                                                                   double y, int radius);

private:
    ScreenCodecEncoder();

    struct Run;  // one run of the tile pass
    struct WaitingFrame {
        PictureRef buffer;
        std::optional<std::vector<ScreenCodec::Rect>> dirty;
        std::optional<WindowList> windows;
    };

    double now() const;
    void onQueue(std::function<void(ScreenCodecEncoder&)> work);
    void arm(dispatch::WorkItem& slot, double delay);
    void hop();

    // Grid and colour.
    void newGrid(std::int64_t w, std::int64_t h);
    bool noteCaptureSpace(const CapturedPicture& picture);
    void reduceColors(const CapturedPicture& picture, const std::optional<std::vector<ScreenCodec::Rect>>& rects);
    void markAllPending();
    void setCapturedColors(std::string text);

    // Intake.
    void intakeFrame(std::shared_ptr<WaitingFrame> frame);

    // Window moves.
    using Move = ScreenCodec::MoveRecord;
    std::vector<Move> findMoves(const std::uint8_t* pixels, std::size_t bytesPerRow);
    std::optional<Move> searchMove(const std::uint8_t* pixels, std::size_t bytesPerRow, std::pair<std::int64_t, std::int64_t> expected,
                                   std::pair<std::int64_t, std::int64_t> listShift, const ScreenCodec::Rect& rect, bool lagged,
                                   bool counted);
    Move growMove(const std::uint8_t* pixels, std::size_t bytesPerRow, std::int64_t ox, std::int64_t oy,
                  const ScreenCodec::Rect& overlap, const ScreenCodec::Rect& area, const ScreenCodec::Rect& window,
                  bool tolerant);
    void applyMove(const Move& move, std::uint64_t markAs = 1);
    // Scroll-back: one scrolled-out row of the mirror into the memory, and the recall record of the
    // rows a scroll brought back that the new picture still shows.
    void noteScrolledRow(ScrollBackHashes& stack, std::int64_t x0, std::int64_t x1, std::int64_t y);
    void writeRecall(const std::vector<HashCame>& offers, const std::uint8_t* pixels, std::size_t bytesPerRow,
                     CodecBytes& body);
    void markViewerEqualsMirror(const std::vector<std::int64_t>& tiles, bool equal);

    // Load: the work time of a pass booked, the busy period started or ended.
    void endPass(double start);
    void chooseIntraCoder(const std::vector<std::string>& names);
public:
    // Pacing (on the encode queue).
    void paceNewPicture();
    void startPacing(double rate);
    void stopPacing(const std::string& reason);
    void probeAnswered(double sentAt, double at);
    void noteRoundTripAt(double rtt, double at);
    double sendingRate() const;
    std::pair<bool, double> blockBurstAllowed() const;
    // Probe trains.
    void sendTrain(int count, bool wait);
    void checkLinkAgain();
    void trainReport(std::uint32_t microseconds, std::uint32_t bytes, std::uint8_t generation);
    void linkFasterThanRead(double sample);
    // The tiles a whole-pixel scroll fills by itself, verified by the strip match (empty: none).
    std::vector<bool> scrollCoveredTiles(const std::vector<motion::Scroll>& scrolls) const;
    // Scrolls by a whole number of rows plus a fraction in one region (column starts every 64 pixels),
    // found on row sums over the moving columns; empty when any condition fails.
    std::vector<motion::Scroll> findBlendedScrolls(const ScreenCodec::Rect& region, const std::vector<std::int64_t>& columns,
                                                   const std::uint8_t* pixels, std::size_t bytesPerRow);
    // Blended scrolls whose destination is the plainly shifted old picture in 97 % of the samples become plain.
    void settleNearIntegerScrolls(std::vector<motion::Scroll>& scrolls, const std::uint8_t* pixels, std::size_t bytesPerRow) const;
    // Each candidate trimmed at both edges; those left 15 pixels wide or less are dropped.
    std::vector<motion::Scroll> verifyScrolls(const std::vector<motion::Scroll>& candidates, const std::uint8_t* pixels,
                                              std::size_t bytesPerRow) const;
    std::optional<motion::Scroll> trimScroll(motion::Scroll scroll, const std::uint8_t* pixels, std::size_t bytesPerRow) const;
    // A plain scroll grown by up to 64 pixels a side where every row of the band equals its source.
    motion::Scroll widenScroll(motion::Scroll scroll, const ScreenCodec::Rect& region, const std::vector<motion::Scroll>& others,
                               const std::uint8_t* pixels, std::size_t bytesPerRow) const;
    // The tiles close enough to the blended prediction (against the mirror after the whole-row scrolls).
    std::set<std::int64_t> closeBlendedTiles(const std::vector<motion::Scroll>& scrolls, const std::uint8_t* pixels,
                                             std::size_t bytesPerRow) const;
    // The timer: close tiles go back to the pending ones 0.15 s after the last frame that made any.
    void resendCloseTiles();
    // The link test of the exact bands: LZMA offered, not the LAN, and a known rate under 1 MB/s.
    bool exactBandsLink() const;
    // Tiles the coder left to hardware pictures or exact bands (their tile records in `records`): the
    // picture records, then the records of the tiles they carry, go to `body`; the tiles no picture takes
    // are added to `fallback`. Returns the tiles written.
    std::vector<std::int64_t> codeHardwarePictures(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                                   const std::vector<std::int64_t>& tiles,
                                                   const std::vector<CodecBytes>& records, CodecBytes& body,
                                                   std::vector<std::int64_t>& fallback);
    std::vector<std::int64_t> codeExactBands(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                             const std::vector<std::int64_t>& tiles, const std::vector<CodecBytes>& records,
                                             CodecBytes& body, std::uint32_t frameNumber, std::vector<std::int64_t>& fallback);
    // The counters of a frame that sent a part; every 10 s the statistics lines, returned and written
    // to the log while detailed logging is on.
    std::vector<std::string> logStatistics(std::int64_t tiles, std::int64_t moves, std::int64_t scrolls, double work);
    // "name total (.t×n ...)" of one application's blended scrolls, the most frequent tenth first.
    static std::string fractionSummary(const std::string& name, const std::map<std::int64_t, std::int64_t>& tenths);
    // Books the work of a pass (the timer of a busy period books 0) and judges the load window by
    // window; on the encode queue.
    void reportWork(double seconds);
private:

    // Scrolls (whole-pixel).
    std::vector<ScreenCodec::Rect> scrollRegions() const;
    // The smallest rectangle of the tile holding every pixel that differs from the mirror; none when
    // nothing does.
    std::optional<ScreenCodec::Rect> changedRect(const std::uint8_t* pixels, std::size_t bytesPerRow, int x, int y, int w,
                                                 int h) const;
    void noteMovedChange(std::int64_t tile, bool cached, const std::uint8_t* pixels, std::size_t bytesPerRow);
    std::vector<motion::Scroll> findScrolls(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                            const std::vector<Move>& moves);

    // Tile pass.
    bool admit(double start);
    void runPass(double start);
    void hashListedTiles(const std::vector<std::int64_t>& list, std::size_t a, std::size_t b,
                         std::vector<std::uint64_t>& out, const std::uint8_t* pixels, std::size_t bytesPerRow);
    void copyTilesToMirror(const std::vector<std::int64_t>& tiles, const std::uint8_t* pixels, std::size_t bytesPerRow);
    void setTileQuality(std::int64_t tile, std::uint8_t quality);
    void setMovedFine(std::int64_t tile, bool on);
    std::uint64_t knownTileHash(std::int64_t tile);
    std::int64_t refinePass(const std::uint8_t* pixels, std::size_t bytesPerRow, CodecBytes& body,
                            std::uint32_t frameNumber, bool movedDue, double now);

    // Parts.
    void flushPart(CodecBytes& body, std::uint32_t frame, bool last);
    std::optional<ScreenCodec::Packed> packWithStream(CodecView body);
    void sendPart(CodecBytes message, bool whole);
    void handOff(CodecBytes message);
    std::int64_t packedEstimate(std::size_t bodyBytes) const;

    // The viewer.
    void confirmFrame(std::uint8_t generation, std::uint32_t frame, double at);
    void noteArrival(std::uint8_t generation, std::uint32_t frame, double at);
    void deliverySamples(std::uint32_t frame, double at);
    void measureLink(std::uint32_t frame, double at);
    void noteSlowLink(const std::string& reason, double rate);
    void storedTilesMissing(std::vector<std::pair<std::uint16_t, std::uint64_t>> entries, std::uint8_t generation);
    void restartWithoutStream(std::uint8_t generation);
    std::optional<std::uint8_t> storedQuality(std::uint64_t hash, bool useSummary = false) const;
    void noteKept(CodecBytes& body, std::size_t at, std::int64_t tile, std::uint64_t hash, std::uint8_t quality);
    bool keepDue(double at) const;
    bool flushKeeps(CodecBytes& body, double at);
    void armKeepTimer();

    std::shared_ptr<dispatch::Queue> queue_;
    std::shared_ptr<dispatch::Queue> sending_;
    State s_;
    std::unique_ptr<ScreenCodec::ZstdStream> stream_;
    dispatch::WorkItem rateWork_, quietWork_, capWork_, frameGoneWork_, movedWork_, keepWork_, drainWork_, lowWork_;
    dispatch::RepeatingTimer busyTimer_;
    std::mutex lagLock_;
    std::int64_t lagWaited_ = 0;
    double lagBusy_ = 0, lagSince_ = 0;
    // The send path, shared with the send queue.
    std::shared_ptr<AsideWork> aside_ = std::make_shared<AsideWork>();
    std::shared_ptr<SendTokens> sendTokens_ = std::make_shared<SendTokens>();
    std::uint8_t lastHolds_ = 0;

    std::mutex waitingLock_;
    std::shared_ptr<WaitingFrame> lastWaiting_;
    std::optional<std::vector<ScreenCodec::Rect>> passedDirty_ = std::vector<ScreenCodec::Rect>{};
    std::optional<WindowList> passedWindows_;

    mutable std::mutex captureColorsLock_;
    std::string capturedColors_;

public:
    std::string capturedColors() const;
};

}  // namespace kn
