#pragma once
// The technician's side of the screen codec: one object per remote picture. It takes the codec
// messages of the "screen" channel and the lanes, draws them into a few shared surfaces on its own
// serial queue, hands each finished picture to the viewer, keeps the tile cache and the scroll-back
// memory in step with the host, and answers the host: arrivals, shown frames, probe trains, socket
// overflow, tiles to send again and a broken zstd stream.
//
// Threads: receive() and laneArrival() run on the receiving thread and touch only the arrival fields;
// everything else belongs to the queue "kestrelon.codec.decode". The hooks present, onReduction,
// onStreamBroken, onTileUpdates and sampling completions run on the main queue; send runs on the
// caller's thread (the receiving thread for immediate answers, the queue for everything else).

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
#include <vector>

#include "picture/codec/codec_parts.h"
#include "picture/codec/codec_records.h"
#include "picture/codec/codec_zstd.h"
#include "picture/codec/decoder/shared_surface.h"
#include "picture/codec/scroll_back_memory.h"
#include "picture/codec/tile_content.h"
#include "picture/codec/tile_lru.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

// Decodes the hardware-coded and LZMA pictures of intra records. Until the video coders exist the
// program has none, and every intra picture counts as not decoded.
class IntraDecoder {
public:
    struct Picture {
        std::vector<std::uint32_t> pixels;
        std::int64_t stride = 0;  // in pixels
    };
    virtual ~IntraDecoder() = default;
    virtual std::optional<Picture> decode(const ScreenCodec::IntraPicture& picture) = 0;
};

// One tile offered to the persistent tile store.
struct TileStoreItem {
    std::uint64_t hash = 0;
    bool fine = false;
    std::int64_t w = 0, h = 0;
    ScreenCodec::Op op = ScreenCodec::Op::cached;
    std::vector<std::uint8_t> content;                   // the record's coded content, or empty
    std::optional<std::vector<std::uint32_t>> pixels;  // drawn pixels, for op cached
};

// The viewer's tile store for one remote computer. Until the store exists the program has none.
class TileStoreClient {
public:
    struct Entry {
        std::uint8_t opByte = 0;
        std::vector<std::uint8_t> payload;
        std::uint8_t flags = 0;
    };
    virtual ~TileStoreClient() = default;
    // May be called from several threads at once.
    virtual std::optional<Entry> lookup(std::uint64_t hash, std::int64_t w, std::int64_t h) = 0;
    virtual void put(std::vector<TileStoreItem> items) = 0;
    virtual void markUsed(std::vector<std::uint64_t> hashes) = 0;
};

namespace ScreenCodec {
struct TileUpdate {
    enum class Kind : std::uint8_t { sent = 0, solid, partial, sharpened, memory, disk, missing, moved };
    Rect rect;
    Kind kind = Kind::sent;
    bool operator==(const TileUpdate&) const = default;
};
std::optional<TileUpdate::Kind> tileUpdateKind(std::uint8_t raw);
}  // namespace ScreenCodec

class ScreenCodecDecoder : public std::enable_shared_from_this<ScreenCodecDecoder> {
public:
    using Cached = ScreenCodec::Cached;
    using Rect = ScreenCodec::Rect;

    static std::shared_ptr<ScreenCodecDecoder> make();
    ~ScreenCodecDecoder();

    // --- Hooks (set before the first message; an unset hook is skipped) ---
    std::function<void(std::shared_ptr<SharedSurface>, std::int64_t width, std::int64_t height, bool complete,
                       std::optional<std::vector<Rect>> changed)>
        present;
    std::function<void(CodecBytes)> send;
    std::function<void(std::uint8_t)> onReduction;
    std::function<void()> onStreamBroken;
    std::function<void(std::vector<ScreenCodec::TileUpdate>, std::int64_t width, std::int64_t height)> onTileUpdates;
    std::function<bool()> detailedLogging;  // the diagnostic lines; off when unset
    // The system's count of UDP datagrams dropped on full receive buffers; the platform's reading by
    // default, replaced in tests.
    std::function<std::optional<std::uint32_t>()> readSocketDrops;
    // Makes the intra decoder on first use; none: intra pictures do not decode.
    std::function<std::unique_ptr<IntraDecoder>()> makeIntraDecoder;

    // --- Operations ---
    void receive(CodecView data);
    void laneArrival(CodecView data, std::int64_t held);
    void setStoreClient(std::shared_ptr<TileStoreClient> client);
    void setReportTiles(bool on);
    void touchShownTiles();
    void reset();
    void end();

    struct Stats {
        std::int64_t frames = 0, bytes = 0;
        std::array<std::int64_t, 64> tileCounts{};
        std::int64_t width = 0, height = 0;
    };
    Stats takeStats();
    struct Drawn {
        std::int64_t sent = 0, plain = 0, memory = 0, disk = 0;
        bool operator==(const Drawn&) const = default;
    };
    Drawn takeDrawnCounts();
    struct Totals {
        std::int64_t changedTiles = 0, framesShown = 0, bytesReceived = 0, width = 0, height = 0;
        std::optional<CodecBytes> lastAck;
    };
    Totals totals() const;
    struct Arrival {
        std::int64_t arrivedBytes = 0;
        double arrivingSeconds = 0;
    };
    Arrival arrival() const;
    std::string colorName() const;

    struct Point {
        double x = 0, y = 0;
    };
    using Sample = std::array<int, 3>;  // R, G, B
    void sampleColors(std::vector<Point> points, std::int64_t radius,
                      std::function<void(std::vector<Sample>, std::optional<std::vector<std::uint8_t>> icc)> completion);

    // --- Pieces reached by the tests and the fuzz harness (call on the queue) ---
    dispatch::Queue& queue() { return *queue_; }
    void readMessage(CodecView message);
    void measureTrain(CodecView packet, double now);
    void checkSocketDrops(std::int64_t bytes, std::int64_t held);
    void countTile(std::uint8_t code);

    // The picture state, owned by the queue.
    struct IntraEntry {
        std::int64_t x = 0, y = 0, w = 0, h = 0;
        std::optional<std::vector<std::uint32_t>> pixels;
        std::int64_t stride = 0;
        std::int64_t left = 0;
        ScreenCodec::IntraKind kind = ScreenCodec::IntraKind::hevc;
    };
    struct DrawnLogEntry {
        std::int64_t shown = 0;
        std::vector<std::int64_t> tiles;
    };
    struct State {
        std::uint8_t generation = 0;
        std::int64_t width = 0, height = 0, tile = 64, cols = 0, rows = 0;
        ScreenCodec::Grid grid;
        bool over = false;
        bool streamBroken = false;
        std::optional<ScreenCodec::ZstdUnstream> unstream;
        ScreenCodec::PartGatherer gatherer;
        TileLRU<Cached> cache{kTileCacheSlots};
        std::set<std::int64_t> wrong;
        std::map<std::int64_t, TileStoreItem> candidates;
        std::vector<std::uint64_t> tileHashes;
        bool scrollBackOn = false;
        ScrollBackMemory<ScrollBackPixels> scrollBack;
        std::vector<IntraEntry> intraPictures;
        std::shared_ptr<TileStoreClient> storeClient;
        bool reportTiles = false;
        std::vector<std::uint8_t> icc;  // the picture's colour profile; empty: sRGB

        // Surfaces and presentation.
        std::vector<std::shared_ptr<SharedSurface>> surfaces;
        std::int64_t back = 0, front = -1, shown = 0;
        std::vector<std::int64_t> shownAt;
        std::vector<DrawnLogEntry> drawnLog;
        std::vector<bool> drawnSinceReset;
        std::int64_t missing = 0;
        std::vector<std::int64_t> drawnThisFrame;
        bool changesKnown = false;
        bool backLocked = false;
        std::vector<bool> stale;
        std::int64_t staleCount = 0;
        std::shared_ptr<SharedSurface> shownSurface;
        std::vector<Rect> movedRects;
        std::int64_t movedMarks = 0;
        std::vector<std::int32_t> drawnIn;
        std::int32_t drawnRound = 1;
        double lastPresent = 0;
        std::optional<std::uint32_t> unshown;

        // Packing.
        std::set<std::uint64_t> unpackable;
        dispatch::WorkItem packWork;
        std::int64_t packedThrough = 0;
    };
    const State& state() const { return s_; }
    State& mutableState() { return s_; }

    // 11.106 operations, on the queue.
    void beginDrawing();
    std::int64_t chooseBackSurface();
    void refreshStale(std::int64_t firstRow, std::int64_t lastRow, bool allRows, std::int64_t firstColumn,
                      std::int64_t lastColumn, bool allColumns);
    void refreshStaleTile(std::int64_t tile);
    void dropStaleMark(std::int64_t tile);
    void moveRect(std::int64_t srcX, std::int64_t srcY, std::int64_t dstX, std::int64_t dstY, std::int64_t w,
                  std::int64_t h);
    bool readShownRow(std::int64_t y, std::int64_t x, std::int64_t count, std::uint32_t* destination);
    void showFrame(std::optional<std::uint32_t> frame);
    std::optional<std::vector<Rect>> changedRects();
    void finishFrame(std::uint32_t frame);

    // 11.103, on the queue.
    void applyRecords(CodecView batch);
    void sendResend(const std::vector<ScreenCodec::ResendEntry>& list);

    // 11.108, on the queue.
    void schedulePacking(double delaySeconds);
    void packCachedTiles();

    static double mediaNow();

private:
    ScreenCodecDecoder();
    void setUp(const ScreenCodec::Setup& setup);
    void handleDamaged(const ScreenCodec::PartHeader& part);
    void afterMessage();
    void sendNow(CodecBytes bytes);
    void logDetailed(const std::string& sentence);
    void dropLocks();
    IntraDecoder* intraDecoder();  // made on first use
    static void onMain(dispatch::Task task) { dispatch::mainQueue().async(std::move(task)); }

    struct Batch;  // the working state of one batch (records.cpp)
    friend struct Batch;

    std::shared_ptr<dispatch::Queue> queue_;
    State s_;
    std::unique_ptr<IntraDecoder> intraDecoder_;
    bool intraDecoderMade_ = false;

    mutable std::mutex statsLock_;
    std::int64_t frameCount_ = 0, byteCount_ = 0;
    std::array<std::int64_t, 64> tileCounts_{};
    Drawn drawn_;
    std::int64_t changedTiles_ = 0, framesShown_ = 0, bytesReceived_ = 0;
    std::int64_t statsWidth_ = 0, statsHeight_ = 0;
    std::optional<CodecBytes> lastAck_;

    mutable std::mutex arrivalLock_;
    std::int64_t arrivedBytes_ = 0;
    double arrivingSeconds_ = 0, lastArrival_ = 0;

    // Receiving path only.
    bool trainOnLanes_ = false;
    std::int64_t socketBytes_ = 0;
    double socketsCheckedAt_ = 0;
    std::uint32_t socketDrops_ = 0;
    bool socketsCounted_ = false;
    double overflowToldAt_ = 0;
    std::uint8_t trainGen_ = 0;
    double trainFirst_ = 0, trainLast_ = 0;
    std::int64_t trainBytes_ = 0, trainSeen_ = 0;
    std::vector<double> trainGaps_;

    // The generation as the receiving path may read it (for the overflow report).
    std::atomic<std::uint8_t> arrivalGeneration_{0};

    mutable std::mutex waitingLock_;
    std::optional<std::pair<std::uint8_t, std::uint32_t>> newestArrived_;

    mutable std::mutex nameLock_;
    std::string name_ = "sRGB";  // the platform's name of its shared sRGB space
};

}  // namespace kn
