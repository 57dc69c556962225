// The decoder as a whole: the path of a message from the receiving thread to the queue, the part
// reader, the start and end of a picture, the frame cycle's finishing and deferring, colour sampling,
// and the answers and measurements of the receiving path.

#include "picture/codec/decoder/screen_codec_decoder.h"

#include <algorithm>
#include <utility>
#include <cmath>

#include <fmt/format.h>

#include "picture/codec/column_transform.h"
#include "platform/color/color.h"
#include "platform/log/log.h"
#include "platform/system/system_info.h"

namespace kn {

using namespace ScreenCodec;

std::optional<TileUpdate::Kind> ScreenCodec::tileUpdateKind(std::uint8_t raw) {
    if (raw > 7) {
        return std::nullopt;
    }
    return static_cast<TileUpdate::Kind>(raw);
}

double ScreenCodecDecoder::mediaNow() {
    return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
}

std::shared_ptr<ScreenCodecDecoder> ScreenCodecDecoder::make() {
    return std::shared_ptr<ScreenCodecDecoder>(new ScreenCodecDecoder());
}

ScreenCodecDecoder::ScreenCodecDecoder() : queue_(dispatch::makeSerialQueue("kestrelon.codec.decode")) {
    s_.lastPresent = mediaNow();
    s_.unstream.emplace();
    readSocketDrops = [] { return system::SystemInfo().udpReceiveBufferErrors(); };
}

ScreenCodecDecoder::~ScreenCodecDecoder() { s_.packWork.cancel(); }

void ScreenCodecDecoder::logDetailed(const std::string& sentence) {
    if (detailedLogging && detailedLogging()) {
        log::write("viewer", sentence);
    }
}

void ScreenCodecDecoder::sendNow(CodecBytes bytes) {
    if (send) {
        send(std::move(bytes));
    }
}

// --- From the receiving thread to the queue ---

void ScreenCodecDecoder::receive(CodecView data) {
    if (data.empty()) {
        return;
    }
    const double now = mediaNow();
    if (data[0] == static_cast<std::uint8_t>(MessageKind::probe)) {
        if (!trainOnLanes_) {
            measureTrain(data, now);
        }
        return;
    }
    {
        std::lock_guard lock(arrivalLock_);
        arrivedBytes_ += static_cast<std::int64_t>(data.size());
        if (lastArrival_ > 0 && now - lastArrival_ <= 0.25) {
            arrivingSeconds_ += now - lastArrival_;
        }
        lastArrival_ = now;
    }
    if (data.size() >= 7 && data[0] == static_cast<std::uint8_t>(MessageKind::part) && (data[6] & kFlagComplete)) {
        CodecBytes report{static_cast<std::uint8_t>(MessageKind::arrival)};
        report.insert(report.end(), data.begin() + 1, data.begin() + 6);
        const std::uint32_t frame = static_cast<std::uint32_t>(data[2]) | static_cast<std::uint32_t>(data[3]) << 8 |
                                    static_cast<std::uint32_t>(data[4]) << 16 | static_cast<std::uint32_t>(data[5]) << 24;
        // The report leaves before decoding, so the host sees the transfer without the viewer's work.
        sendNow(std::move(report));
        std::lock_guard lock(waitingLock_);
        newestArrived_ = std::pair{data[1], frame};
    }
    queue_->async([weak = weak_from_this(), bytes = CodecBytes(data.begin(), data.end())] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        {
            std::lock_guard lock(self->statsLock_);
            self->byteCount_ += static_cast<std::int64_t>(bytes.size());
            self->bytesReceived_ += static_cast<std::int64_t>(bytes.size());
        }
        self->readMessage(bytes);
        self->afterMessage();
    });
}

void ScreenCodecDecoder::laneArrival(CodecView data, std::int64_t held) {
    checkSocketDrops(static_cast<std::int64_t>(data.size()), held);
    if (data.size() > 5 && data[5] == static_cast<std::uint8_t>(MessageKind::probe)) {
        trainOnLanes_ = true;
        measureTrain(data.subspan(5), mediaNow());
    }
}

// --- The part reader ---

void ScreenCodecDecoder::readMessage(CodecView message) {
    if (message.size() < 2) {
        return;
    }
    const std::uint8_t kind = message[0];
    if (s_.over && kind != static_cast<std::uint8_t>(MessageKind::setup)) {
        return;
    }
    if (kind == static_cast<std::uint8_t>(MessageKind::setup)) {
        s_.over = false;
        auto setup = readSetup(message);
        if (!setup) {
            if (!setup.error().logLine.empty()) {
                log::line(setup.error().logLine);
            }
            return;
        }
        setUp(*setup);
        s_.scrollBackOn = setup->scrollBack;
        onMain([weak = weak_from_this(), reduction = setup->reduction] {
            if (auto self = weak.lock(); self && self->onReduction) {
                self->onReduction(reduction);
            }
        });
        return;
    }
    if (kind != static_cast<std::uint8_t>(MessageKind::part)) {
        return;
    }
    if (message[1] != s_.generation || s_.surfaces.empty()) {
        return;
    }
    auto part = readPartHeader(message);
    if (!part) {
        return;
    }
    const auto outcome = s_.gatherer.take(*part);
    if (outcome == PartGatherer::Outcome::gathering) {
        return;
    }
    std::optional<CodecBytes> bytes;
    if (outcome == PartGatherer::Outcome::batch) {
        bytes = unpackBody(s_.gatherer.batch(), part->flags,
                           s_.streamBroken || !s_.unstream ? nullptr : &*s_.unstream, part->rawLength);
        s_.gatherer.clear();
    }
    if (bytes && (part->flags & kFlagColumns)) {
        bytes = unpackColumns(*bytes, static_cast<int>(s_.width), static_cast<int>(s_.height), static_cast<int>(s_.tile));
    }
    if (!bytes) {
        handleDamaged(*part);
        return;
    }
    beginDrawing();
    applyRecords(*bytes);
    if (part->flags & kFlagComplete) {
        finishFrame(part->frame);
    } else if (mediaNow() - s_.lastPresent > 0.3) {
        showFrame(std::nullopt);
    }
}

void ScreenCodecDecoder::handleDamaged(const PartHeader& part) {
    const bool stream = (part.flags & kFlagStream) != 0;
    if (stream && s_.streamBroken) {
        return;
    }
    logDetailed(fmt::format("codec part damaged (frame {}, flags {}, {} bytes from {})", part.frame, part.flags,
                            part.rawLength, part.body.size()));
    if (stream) {
        s_.streamBroken = true;
        sendNow(streamBrokenMessage(s_.generation));
        onMain([weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->onStreamBroken) {
                self->onStreamBroken();
            }
        });
    }
}

void ScreenCodecDecoder::dropLocks() {
    if (s_.backLocked) {
        if (s_.back >= 0 && s_.back < static_cast<std::int64_t>(s_.surfaces.size())) {
            s_.surfaces[static_cast<std::size_t>(s_.back)]->unlockForWriting();
        }
        s_.backLocked = false;
    }
    if (s_.shownSurface) {
        s_.shownSurface->unlockForReading();
        s_.shownSurface.reset();
    }
}

void ScreenCodecDecoder::setUp(const Setup& setup) {
    if (s_.unstream) {
        s_.unstream->reset();
    }
    s_.streamBroken = false;
    dropLocks();
    s_.stale.clear();
    s_.staleCount = 0;
    s_.intraPictures.clear();
    s_.unshown.reset();
    s_.gatherer.clear();
    s_.generation = setup.generation;
    arrivalGeneration_.store(setup.generation);
    s_.grid = setup.grid();
    s_.width = setup.width;
    s_.height = setup.height;
    s_.tile = setup.tile;
    s_.cols = s_.grid.cols();
    s_.rows = s_.grid.rows();
    s_.cache = TileLRU<Cached>(viewerCacheSlots(setup.cacheSlots));
    s_.unpackable.clear();
    s_.packedThrough = 0;
    // A profile that does not read as a colour space leaves the picture in sRGB.
    const bool profiled = !setup.icc.empty() && ColorSpace::fromICC(setup.icc).has_value();
    s_.icc = profiled ? setup.icc : std::vector<std::uint8_t>{};
    {
        std::lock_guard lock(nameLock_);
        name_ = profiled ? "the remote display's profile" : ColorSpace::kSRGBName;
    }
    s_.surfaces.clear();
    for (int i = 0; i < 2; ++i) {
        if (auto surface = SharedSurface::make(s_.width, s_.height, s_.icc)) {
            s_.surfaces.push_back(std::move(surface));
        }
    }
    s_.back = 0;
    s_.front = -1;
    s_.shown = 0;
    s_.shownAt.assign(s_.surfaces.size(), 0);
    s_.drawnLog.clear();
    s_.drawnThisFrame.clear();
    s_.changesKnown = false;
    const auto tiles = static_cast<std::size_t>(s_.cols * s_.rows);
    s_.drawnSinceReset.assign(tiles, false);
    s_.missing = s_.cols * s_.rows;
    s_.wrong.clear();
    s_.candidates.clear();
    s_.tileHashes.assign(tiles, 0);
    s_.drawnIn.clear();
    s_.scrollBackOn = false;
    s_.scrollBack.reset();
    {
        std::lock_guard lock(statsLock_);
        statsWidth_ = s_.width;
        statsHeight_ = s_.height;
    }
}

// --- Finishing and deferring frames ---

namespace {
bool newerArrived(const std::optional<std::pair<std::uint8_t, std::uint32_t>>& newest, std::uint8_t generation,
                  std::uint32_t frame) {
    return newest && newest->first == generation && newest->second > frame;
}
}  // namespace

void ScreenCodecDecoder::finishFrame(std::uint32_t frame) {
    std::optional<std::pair<std::uint8_t, std::uint32_t>> newest;
    {
        std::lock_guard lock(waitingLock_);
        newest = newestArrived_;
    }
    if (newerArrived(newest, s_.generation, frame)) {
        s_.unshown = frame;
        return;
    }
    s_.unshown.reset();
    showFrame(frame);
    schedulePacking(2.0);
}

void ScreenCodecDecoder::afterMessage() {
    if (!s_.unshown) {
        return;
    }
    std::optional<std::pair<std::uint8_t, std::uint32_t>> newest;
    {
        std::lock_guard lock(waitingLock_);
        newest = newestArrived_;
    }
    if (!newerArrived(newest, s_.generation, *s_.unshown)) {
        const std::uint32_t frame = *s_.unshown;
        s_.unshown.reset();
        showFrame(frame);
    }
}

// --- Operations of the viewer controller ---

void ScreenCodecDecoder::setStoreClient(std::shared_ptr<TileStoreClient> client) {
    queue_->async([weak = weak_from_this(), client = std::move(client)]() mutable {
        if (auto self = weak.lock()) {
            self->s_.storeClient = std::move(client);
        }
    });
}

void ScreenCodecDecoder::setReportTiles(bool on) {
    queue_->async([weak = weak_from_this(), on] {
        if (auto self = weak.lock()) {
            self->s_.reportTiles = on;
        }
    });
}

void ScreenCodecDecoder::touchShownTiles() {
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || !self->s_.storeClient) {
            return;
        }
        std::vector<std::uint64_t> hashes;
        for (auto h : self->s_.tileHashes) {
            if (h != 0) {
                hashes.push_back(h);
            }
        }
        self->s_.storeClient->markUsed(std::move(hashes));
    });
}

void ScreenCodecDecoder::reset() {
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        State& s = self->s_;
        self->dropLocks();
        s.stale.clear();
        s.staleCount = 0;
        s.surfaces.clear();
        s.width = 0;
        s.cache = TileLRU<Cached>(kTileCacheSlots);
        s.unpackable.clear();
        s.packedThrough = 0;
        s.wrong.clear();
        s.candidates.clear();
        s.tileHashes.clear();
        s.scrollBackOn = false;
        s.scrollBack.reset();
    });
}

void ScreenCodecDecoder::end() {
    queue_->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        State& s = self->s_;
        s.over = true;
        self->dropLocks();
        s.stale.clear();
        s.staleCount = 0;
        const bool keepFront = s.front >= 0 && s.front < static_cast<std::int64_t>(s.surfaces.size());
        std::vector<std::shared_ptr<SharedSurface>> kept;
        if (keepFront) {
            kept.push_back(s.surfaces[static_cast<std::size_t>(s.front)]);
        }
        s.surfaces = std::move(kept);
        s.shownAt.assign(s.surfaces.size(), s.shown);
        s.front = keepFront ? 0 : -1;
        s.back = 0;
        s.cache = TileLRU<Cached>(16);
        s.unpackable.clear();
        s.packedThrough = 0;
        s.candidates.clear();
        s.intraPictures.clear();
        s.gatherer.clear();
        s.scrollBackOn = false;
        s.scrollBack.reset();
    });
}

void ScreenCodecDecoder::sampleColors(
    std::vector<Point> points, std::int64_t radius,
    std::function<void(std::vector<Sample>, std::optional<std::vector<std::uint8_t>>)> completion) {
    queue_->async([weak = weak_from_this(), points = std::move(points), radius,
                   completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        State& s = self->s_;
        std::vector<Sample> samples;
        std::optional<std::vector<std::uint8_t>> icc;
        if (s.front >= 0 && s.front < static_cast<std::int64_t>(s.surfaces.size()) && s.width > 0 && s.height > 0) {
            const auto& surface = *s.surfaces[static_cast<std::size_t>(s.front)];
            // With a single surface left the front can be the back surface this queue holds for
            // writing; the queue then reads it without a second lock.
            const bool ownLock = s.backLocked && s.back == s.front;
            if (!ownLock) surface.lockForReading();
            const std::int64_t r = std::max<std::int64_t>(0, radius);
            for (const auto& p : points) {
                auto place = [](double f, std::int64_t size) {
                    const double v = std::floor(static_cast<double>(size) * (std::isfinite(f) ? f : 0.0));
                    return std::clamp<std::int64_t>(v > 1e12 ? size : static_cast<std::int64_t>(std::max(v, -1.0)), 0,
                                                    size - 1);
                };
                const std::int64_t x = place(p.x, s.width), y = place(p.y, s.height);
                std::int64_t sum[3] = {0, 0, 0}, n = 0;
                for (std::int64_t yy = std::max<std::int64_t>(0, y - r); yy <= std::min(s.height - 1, y + r); ++yy) {
                    const std::uint32_t* row = surface.row(yy);
                    for (std::int64_t xx = std::max<std::int64_t>(0, x - r); xx <= std::min(s.width - 1, x + r); ++xx) {
                        const std::uint32_t c = row[xx];
                        sum[0] += (c >> 16) & 0xFF;
                        sum[1] += (c >> 8) & 0xFF;
                        sum[2] += c & 0xFF;
                        ++n;
                    }
                }
                samples.push_back({static_cast<int>((sum[0] + n / 2) / n), static_cast<int>((sum[1] + n / 2) / n),
                                   static_cast<int>((sum[2] + n / 2) / n)});
            }
            if (!ownLock) surface.unlockForReading();
            icc = s.icc;
        }
        self->onMain([completion = std::move(completion), samples = std::move(samples), icc = std::move(icc)]() mutable {
            if (completion) {
                completion(std::move(samples), std::move(icc));
            }
        });
    });
}

// --- Statistics ---

void ScreenCodecDecoder::countTile(std::uint8_t code) {
    if (code >= 64) {
        return;
    }
    std::lock_guard lock(statsLock_);
    ++tileCounts_[code];
    switch (code) {
        case 0:
            ++changedTiles_, ++drawn_.memory;
            break;
        case 1:
            ++changedTiles_, ++drawn_.plain;
            break;
        case 11:
            ++changedTiles_, ++drawn_.disk;
            break;
        case 2: case 3: case 5: case 7: case 8: case 10: case 13: case 15: case 16:
            ++changedTiles_, ++drawn_.sent;
            break;
        default:
            break;
    }
}

ScreenCodecDecoder::Stats ScreenCodecDecoder::takeStats() {
    std::lock_guard lock(statsLock_);
    Stats out{frameCount_, byteCount_, tileCounts_, statsWidth_, statsHeight_};
    frameCount_ = byteCount_ = 0;
    tileCounts_.fill(0);
    return out;
}

ScreenCodecDecoder::Drawn ScreenCodecDecoder::takeDrawnCounts() {
    std::lock_guard lock(statsLock_);
    return std::exchange(drawn_, Drawn{});
}

ScreenCodecDecoder::Totals ScreenCodecDecoder::totals() const {
    std::lock_guard lock(statsLock_);
    return {changedTiles_, framesShown_, bytesReceived_, statsWidth_, statsHeight_, lastAck_};
}

ScreenCodecDecoder::Arrival ScreenCodecDecoder::arrival() const {
    std::lock_guard lock(arrivalLock_);
    return {arrivedBytes_, arrivingSeconds_};
}

std::string ScreenCodecDecoder::colorName() const {
    std::lock_guard lock(nameLock_);
    return name_;
}

// --- Measurements on the receiving path ---

void ScreenCodecDecoder::measureTrain(CodecView packet, double now) {
    if (packet.size() < 4) {
        return;
    }
    const auto n = static_cast<std::int64_t>(packet.size());
    if (packet[1] == trainGen_ && trainSeen_ > 0) {
        trainBytes_ += n;
        trainGaps_.push_back(now - trainLast_);
        trainLast_ = now;
    } else {
        trainGen_ = packet[1];
        trainFirst_ = trainLast_ = now;
        trainBytes_ = 0;
        trainSeen_ = 0;
        trainGaps_.clear();
    }
    ++trainSeen_;
    if (trainSeen_ < packet[3]) {
        return;
    }
    std::sort(trainGaps_.begin(), trainGaps_.end());
    const auto k = static_cast<std::int64_t>(trainGaps_.size());
    const double median = k > 0 ? trainGaps_[static_cast<std::size_t>(k / 2)] : 0.0;
    const std::int64_t per = k > 0 ? trainBytes_ / k : 0;
    std::int64_t bytes;
    double seconds;
    if (k > 0 && median >= 0.0003) {
        bytes = per;
        seconds = median;
    } else {
        bytes = trainBytes_ - per;
        seconds = 0;
        for (std::int64_t i = 0; i + 1 < k; ++i) {
            seconds += trainGaps_[static_cast<std::size_t>(i)];
        }
    }
    // Values beyond 32 bits are clamped: the host reads a rate from them, and the largest value keeps
    // the report's meaning (at least this much) where leaving it out would stall the host's probing.
    // The sum of gaps is rounded to the nearest nanosecond first so that exact gaps stay exact.
    const double micros = std::floor(std::round(seconds * 1e9) / 1000.0);
    const auto clamp32 = [](double v) {
        return static_cast<std::uint32_t>(std::clamp(v, 0.0, 4'294'967'295.0));
    };
    CodecBytes report{static_cast<std::uint8_t>(MessageKind::trainReport), packet[1]};
    appendUInt32LE(clamp32(static_cast<double>(bytes)), report);
    appendUInt32LE(clamp32(micros), report);
    trainSeen_ = 0;
    sendNow(std::move(report));
}

void ScreenCodecDecoder::checkSocketDrops(std::int64_t bytes, std::int64_t held) {
    const double now = mediaNow();
    socketBytes_ += bytes;
    const double t = now - socketsCheckedAt_;
    if (t < 0.05) {
        return;
    }
    const double rate = static_cast<double>(socketBytes_) / t;
    socketBytes_ = 0;
    socketsCheckedAt_ = now;
    if (!(t < 0.25 && rate >= 10'000'000.0) || !readSocketDrops) {
        return;
    }
    const auto d = readSocketDrops();
    if (!d) {
        return;
    }
    if (socketDrops_ == 0 && !socketsCounted_) {
        socketsCounted_ = true;
    } else if (static_cast<std::uint32_t>(*d - socketDrops_) >= 3 && held >= 4 && now - overflowToldAt_ >= 0.05) {
        overflowToldAt_ = now;
        sendNow(CodecBytes{static_cast<std::uint8_t>(MessageKind::overflow), arrivalGeneration_.load()});
    }
    socketDrops_ = *d;
}

}  // namespace kn
