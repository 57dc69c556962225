// Set-up, option operations, the picture grid with its generation and colours, and taking a picture.
#include "picture/codec/encoder/screen_codec_encoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "picture/capture/color_reducer.h"
#include "picture/capture/screen_capturer.h"
#include "picture/codec/codec_parts.h"
#include "platform/color/icc_profile.h"
#include "platform/log/log.h"

namespace kn {

using ScreenCodec::Rect;

namespace {

std::mutex generationLock;
std::uint8_t nextGeneration = 0;

void detail(const std::string& sentence) {
    if (detailedLogging.load()) log::write("host", sentence);
}

// A rectangle cut to the picture; empty when nothing of it lies inside.
Rect clipped(const Rect& r, std::int64_t width, std::int64_t height) {
    const std::int64_t x0 = std::max<std::int64_t>(0, r.x), y0 = std::max<std::int64_t>(0, r.y);
    const std::int64_t x1 = std::min<std::int64_t>(width, r.x + std::max<std::int64_t>(0, r.w));
    const std::int64_t y1 = std::min<std::int64_t>(height, r.y + std::max<std::int64_t>(0, r.h));
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

std::uint8_t ScreenCodecEncoder::takeNextGeneration() {
    std::lock_guard lock(generationLock);
    nextGeneration = nextGeneration == 255 ? 1 : static_cast<std::uint8_t>(nextGeneration + 1);
    return nextGeneration;
}

void ScreenCodecEncoder::resetGenerationsForTest(std::uint8_t value) {
    std::lock_guard lock(generationLock);
    nextGeneration = value;
}

ScreenCodecEncoder::ScreenCodecEncoder()
    : queue_(dispatch::makeSerialQueue("kestrelon.codec.encode")),
      sending_(dispatch::makeSerialQueue("kestrelon.codec.send")) {
    stream_ = std::make_unique<ScreenCodec::ZstdStream>();
    s_.load.busySince = lagSince_ = now();
    s_.logged.since = now();
}

ScreenCodecEncoder::~ScreenCodecEncoder() {
    for (auto* slot : {&rateWork_, &quietWork_, &capWork_, &frameGoneWork_, &movedWork_, &keepWork_, &drainWork_, &lowWork_})
        if (*slot) slot->cancel();
}

std::shared_ptr<ScreenCodecEncoder> ScreenCodecEncoder::make() {
    return std::shared_ptr<ScreenCodecEncoder>(new ScreenCodecEncoder());
}

double ScreenCodecEncoder::now() const {
    return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
}

void ScreenCodecEncoder::onQueue(std::function<void(ScreenCodecEncoder&)> work) {
    std::weak_ptr<ScreenCodecEncoder> weak = weak_from_this();
    queue_->async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

// Rounded up with a microsecond to spare: the waits are differences of times in seconds, and a timer
// cut short by the rounding (a remainder of 1e-16 s truncates to 0 ns) fires while its own condition
// still holds; on a clock that has not moved it would then be armed again forever.
dispatch::Duration ScreenCodecEncoder::timerDelay(double seconds) {
    if (!(seconds > 0)) return dispatch::Duration::zero();
    return std::chrono::ceil<dispatch::Duration>(std::chrono::duration<double>(std::min(seconds, 86'400.0))) +
           std::chrono::microseconds(1);
}

double ScreenCodecEncoder::threadCPUSeconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void ScreenCodecEncoder::arm(dispatch::WorkItem& slot, double delay) {
    if (slot && !slot.isCancelled()) return;  // armed at most once
    std::weak_ptr<ScreenCodecEncoder> weak = weak_from_this();
    dispatch::WorkItem* where = &slot;
    slot = queue_->asyncAfter(timerDelay(delay),
        [weak, where] {
            if (auto self = weak.lock()) {
                *where = dispatch::WorkItem();
                self->sendIfReady();
            }
        });
}

void ScreenCodecEncoder::hop() {
    onQueue([](ScreenCodecEncoder& e) { e.sendIfReady(); });
}

// --- Options ---

void ScreenCodecEncoder::setLAN(bool on) { onQueue([on](ScreenCodecEncoder& e) { e.s_.lan = on; }); }
void ScreenCodecEncoder::setRelayed(bool on) { onQueue([on](ScreenCodecEncoder& e) { e.s_.relayed = on; }); }
void ScreenCodecEncoder::setLanes(bool on) {
    onQueue([on](ScreenCodecEncoder& e) {
        e.s_.pacer.gain = on ? 2.0 : 2.5;
        e.s_.pacer.recomputeWindow();
    });
}
void ScreenCodecEncoder::setOwnConnection(bool on) {
    onQueue([on](ScreenCodecEncoder& e) {
        e.s_.ownConnection = on;
        e.s_.pacer.ownConnection = on;
        e.s_.pacer.recomputeWindow();
        if (on && e.s_.paceRate > 0) {
            e.s_.paceRate = 0;
            e.s_.paceRamping = false;
            e.s_.lastStopReason = "the connection paces";
        }
    });
}
void ScreenCodecEncoder::setSlow(bool on) {
    onQueue([on](ScreenCodecEncoder& e) {
        e.s_.slow = on;
        if (on && e.s_.rate == 0) {
            e.s_.frameBudget = 16'000;
            if (e.s_.pacer.rates.empty()) e.s_.pacer.window = 32'000;
        }
    });
}
void ScreenCodecEncoder::setHidden(bool on) {
    onQueue([on](ScreenCodecEncoder& e) {
        e.s_.hidden = on;
        if (!on) {
            e.markAllPending();
            e.sendIfReady();
        }
    });
}
void ScreenCodecEncoder::setPaused(bool on) {
    onQueue([on](ScreenCodecEncoder& e) {
        e.s_.paused = on;
        if (!on) e.sendIfReady();
    });
}
void ScreenCodecEncoder::setTrains(bool on) {
    onQueue([on](ScreenCodecEncoder& e) {
        e.s_.trainOffered = on;
        std::lock_guard lock(e.aside_->lock);
        e.aside_->adaptive = on;
    });
}
void ScreenCodecEncoder::setTopFPS(std::int64_t fps) { onQueue([fps](ScreenCodecEncoder& e) { e.s_.topFPS = fps; }); }
void ScreenCodecEncoder::setReduction(std::uint8_t value) {
    onQueue([value](ScreenCodecEncoder& e) { e.s_.reduction = value; });
}
void ScreenCodecEncoder::setBlocks(bool on) { onQueue([on](ScreenCodecEncoder& e) { e.s_.blocks = on; }); }
void ScreenCodecEncoder::setZstd(bool on) { onQueue([on](ScreenCodecEncoder& e) { e.s_.zstd = on; }); }
void ScreenCodecEncoder::setColumns(bool on) { onQueue([on](ScreenCodecEncoder& e) { e.s_.columns = on; }); }
void ScreenCodecEncoder::setStream(bool on) { onQueue([on](ScreenCodecEncoder& e) { e.s_.streamOffered = on; }); }
void ScreenCodecEncoder::setQuarters(bool on) { onQueue([on](ScreenCodecEncoder& e) { e.s_.quarters = on; }); }
void ScreenCodecEncoder::setLowTiles(bool on) {
    onQueue([on](ScreenCodecEncoder& e) {
        if (e.s_.lowTiles == on) return;
        e.s_.lowTiles = on;
        detail(fmt::format("Low as {}", on ? "zovuz irev, half-size pictures (sharpened when still)" : "half the pixels"));
    });
}
void ScreenCodecEncoder::setScrollBack(bool on) {
    onQueue([on](ScreenCodecEncoder& e) { e.s_.scrollBackOffered = on; });
}
void ScreenCodecEncoder::setDiagnostics(bool on) { onQueue([on](ScreenCodecEncoder& e) { e.s_.diagOn = on; }); }

void ScreenCodecEncoder::diagnostics(std::function<void(std::string)> completion) {
    onQueue([completion = std::move(completion)](ScreenCodecEncoder& e) {
        std::string line = e.s_.diagOn ? e.diagnosticsText() : std::string();
        e.s_.diag = {};
        e.s_.diagOn = true;
        if (completion) completion(std::move(line));
    });
}

std::string ScreenCodecEncoder::diagnosticsText() const {
    const Diag& d = s_.diag;
    const double passes = static_cast<double>(std::max<std::int64_t>(d.passes, 1));
    auto per = [&](double seconds) { return seconds / passes * 1000; };
    auto average = [](double sum, std::int64_t count) { return sum / static_cast<double>(std::max<std::int64_t>(count, 1)) * 1000; };
    static constexpr std::array<const char*, kHoldCount> kHoldNames = {"rate", "frames", "bytes", "buffer", "quiet", "pace", "limit"};
    std::string heldBy;
    for (int i = 0; i < kHoldCount; ++i)
        heldBy += fmt::format("{}{} {}", i ? ", " : "", kHoldNames[static_cast<std::size_t>(i)], d.held[static_cast<std::size_t>(i)]);
    std::string state;
    if (s_.lan) state += ", LAN";
    if (s_.relayed) state += ", relayed";
    if (s_.rateCap > 0) state += ", data limit";
    if (s_.slow) state += ", slow link";
    if (s_.busy) state += ", busy";
    if (s_.paceRate > 0) state += ", paced";
    return fmt::format(
        "encoder: took {} frames (passed over {}), {:.1f} ms each; {} passes, {} at the faster pace (up to {} a second); "
        "each {:.1f} ms (thread CPU {:.1f}; finding moves {:.1f}, scrolls {:.1f}), sending alongside {:.1f} ms, most "
        "{:.0f}; average {:.1f} (faster under {:.0f}); held by: {}; in flight at most {}; arrived after {:.1f} ms, shown "
        "after {:.1f}; sent {} tiles, {} window moves, {} scrolls, {} KB; the list moved {} windows (too plain {}, not "
        "found {}); {}x{}{}",
        d.taken, d.passedOver, average(d.take, d.taken), d.passes, d.fast, s_.width * s_.height <= 4'096'000 ? 60 : 30,
        per(d.wall), per(d.cpu), per(d.find), per(d.scrollFind), per(d.aside), d.mostWork * 1000, s_.workAverage * 1000,
        11.0, heldBy, d.mostInFlight, average(d.arrived, d.arrivedCount), average(d.shown, d.shownCount), d.tiles, d.moves,
        d.scrolls, d.bytes / 1000, d.listed, d.plain, d.notFound, s_.width, s_.height, state);
}
void ScreenCodecEncoder::setStore(bool on, std::function<bool(std::uint64_t)> summary) {
    onQueue([on, summary = std::move(summary)](ScreenCodecEncoder& e) mutable {
        e.s_.storing = on;
        if (summary) e.s_.storedSummary = std::move(summary);
    });
}

void ScreenCodecEncoder::addStoredTiles(std::unordered_map<std::uint64_t, std::uint8_t> tiles) {
    onQueue([tiles = std::move(tiles)](ScreenCodecEncoder& e) mutable {
        if (e.s_.storedHere.empty() && e.s_.notStored.empty()) {
            e.s_.storedHere = std::move(tiles);
            return;
        }
        for (auto& [hash, quality] : tiles)
            if (!e.s_.notStored.contains(hash)) e.s_.storedHere.emplace(hash, quality);
    });
}

void ScreenCodecEncoder::setOwnColors(bool on) {
    onQueue([on](ScreenCodecEncoder& e) {
        if (on == e.s_.ownColors) return;
        e.s_.ownColors = on;
        e.s_.captureSpaceKnown = false;
        e.s_.colorsChanged = true;
    });
}

void ScreenCodecEncoder::setColorMode(const std::string& mode) {
    std::shared_ptr<const std::vector<std::uint32_t>> table;
    if (mode == "gray") table = std::shared_ptr<const std::vector<std::uint32_t>>(&grayTable(), [](auto*) {});
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(mode.data(), mode.data() + mode.size(), count);
    // A negative count, or anything that is not a whole number, means full colour.
    if (error != std::errc() || end != mode.data() + mode.size() || count < 0) count = 0;
    count = std::min<std::int64_t>(count, 256);
    onQueue([table, count](ScreenCodecEncoder& e) {
        e.s_.colorTable = table;
        e.s_.tileColors = count;
        e.s_.hashSalt = static_cast<std::uint64_t>(count) * 0x9E3779B97F4A7C15ull;
        e.s_.reduced.clear();
        if (e.s_.latest && e.s_.width > 0) {
            e.reduceColors(*e.s_.latest, std::nullopt);
            e.markAllPending();
            e.sendIfReady();
        }
    });
}

void ScreenCodecEncoder::markAllPending() {
    for (std::size_t i = 0; i < s_.pending.size(); ++i) {
        if (!s_.pending[i]) {
            s_.pending[i] = true;
            ++s_.pendingCount;
        }
    }
}

std::string ScreenCodecEncoder::capturedColors() const {
    std::lock_guard lock(captureColorsLock_);
    return capturedColors_;
}

void ScreenCodecEncoder::setCapturedColors(std::string text) {
    std::lock_guard lock(captureColorsLock_);
    capturedColors_ = std::move(text);
}

// --- Picture grid ---

void ScreenCodecEncoder::newGrid(std::int64_t w, std::int64_t h) {
    if (s_.outboxBytes > 0) {
        detail(fmt::format("codec drops {} KB of the old picture still waiting", s_.outboxBytes / 1000));
        s_.outboxBytes = 0;
        s_.outbox.clear();
        s_.outboxFirst = 0;
    }
    if (s_.firstPicture) {
        s_.firstPicture->tiles = 0;
        s_.firstPicture->lastFrame = 0;
        s_.firstPicture->begun += 1;
    }
    s_.width = w;
    s_.height = h;
    s_.cols = (w + 63) / 64;
    s_.rows = (h + 63) / 64;
    s_.generation = takeNextGeneration();
    s_.pastSentNoted = false;
    const auto n = static_cast<std::size_t>(s_.cols * s_.rows);
    s_.lastSent.assign(n, 0);
    s_.pending.assign(n, true);
    s_.pendingCount = static_cast<std::int64_t>(n);
    s_.mirror.assign(static_cast<std::size_t>(w * h), 0);
    s_.dirtyRects.clear();
    s_.capturedWindows.reset();
    s_.mirrorWindows.reset();
    s_.listHistory.clear();
    s_.approxTiles.clear();
    s_.lastFraction.reset();
    s_.listOffsets.clear();
    s_.pictureLags.clear();
    s_.cache = TileLRU<std::uint8_t>(16'384);
    s_.quarterIndex = TileLRU<std::pair<std::uint64_t, std::uint8_t>>(65'536);
    s_.pendingKeep.clear();
    s_.lossy.assign(n, 0);
    s_.coarseAt.assign(n, 0);
    s_.photoTile.assign(n, false);
    s_.movedFine.assign(n, false);
    s_.movedFineCount = 0;
    s_.coarseCount = 0;
    s_.frame = s_.acked = s_.arrivedFrame = 0;
    s_.inFlight.clear();
    s_.diagSent.clear();
    s_.cursor = 0;
    s_.scrollBackOn = s_.scrollBackOffered;
    s_.scrollBack.reset();
    const auto shortest = s_.pacer.smallestRoundTrip();
    s_.coarseFirst = s_.lan || !shortest || *shortest > 0.015;
    paceNewPicture();
    if (stream_) stream_->reset();
    s_.streamFailed = false;

    ScreenCodec::Setup setup;
    setup.generation = s_.generation;
    setup.width = static_cast<std::uint16_t>(w);
    setup.height = static_cast<std::uint16_t>(h);
    setup.cacheSlots = 16'384;
    setup.reduction = s_.reduction;
    if (s_.tileSpace) setup.icc = *s_.tileSpace;
    setup.scrollBack = s_.scrollBackOn;
    sendPart(ScreenCodec::setupMessage(setup), true);
    // The burst of a new picture measures the link before its first frame.
    if (s_.trainOffered && s_.paceRamping && s_.rate == 0 && !s_.slow && s_.rateCap == 0) {
        if (s_.bandwidthHint == 0) sendTrain(6, true);
        else checkLinkAgain();
    }
}

void ScreenCodecEncoder::refresh() {
    onQueue([](ScreenCodecEncoder& e) {
        e.s_.width = 0;
        if (e.s_.latest) e.take(e.s_.latest, std::nullopt, std::nullopt);
    });
}

bool ScreenCodecEncoder::noteCaptureSpace(const CapturedPicture& picture) {
    const auto& space = picture.profile;
    if (s_.captureSpaceKnown && space == s_.captureSpace) return false;
    const bool changed = s_.captureSpaceKnown;
    s_.captureSpaceKnown = true;
    s_.captureSpace = space;
    s_.converter.reset();
    const bool isSRGB = space && (space->empty() || color::ProfileReader::classify(*space) ==
                                                        color::ProfileReader::Kind::srgb);
    std::string name;
    std::shared_ptr<color::RgbConverter> converter;
    if (space && !space->empty() && !isSRGB) converter = color::ProfileReader::converter(*space);
    if (space && space->empty()) name = "sRGB";
    else if (converter && !converter->name().empty()) name = converter->name();
    else name = "a display profile";

    if (s_.ownColors) {
        s_.tileSpace = (space && !space->empty() && !isSRGB) ? space : std::nullopt;
        const std::string shown = space ? name : "sRGB (none attached)";
        detail(fmt::format("codec capture in {}: sent as it is", shown));
        setCapturedColors(shown + ", sent as it is with its profile");
        if (changed) s_.colorsChanged = true;
        return changed;
    }
    s_.tileSpace.reset();
    if (!space) {
        detail("codec capture in sRGB (as asked; no color space attached)");
        setCapturedColors("sRGB (no color space attached)");
        return changed;
    }
    if (isSRGB) {
        detail("codec capture in sRGB");
        setCapturedColors("sRGB");
        return changed;
    }
    s_.converter = converter;
    if (converter) {
        detail(fmt::format("codec capture in {}: converted to sRGB", name));
        setCapturedColors(name + ", converted to sRGB");
    } else {
        detail(fmt::format("codec capture in {}: not converted (error 1)", name));
        setCapturedColors(name + ", not converted");
    }
    return true;
}

void ScreenCodecEncoder::reduceColors(const CapturedPicture& picture,
                                      const std::optional<std::vector<Rect>>& rects) {
    if (!s_.colorTable && !s_.converter) return;
    const capture::Image& image = picture.image;
    if (!image.data || image.width != s_.width || image.height != s_.height) return;
    if (s_.reduced.size() != static_cast<std::size_t>(s_.width * s_.height))
        s_.reduced.assign(static_cast<std::size_t>(s_.width * s_.height), 0);
    std::vector<Rect> list = rects ? *rects : std::vector<Rect>{Rect{0, 0, s_.width, s_.height}};
    auto* reduced = reinterpret_cast<std::uint8_t*>(s_.reduced.data());
    const std::size_t reducedStride = static_cast<std::size_t>(s_.width) * 4;
    const std::uint8_t* source = image.data;
    std::size_t sourceStride = static_cast<std::size_t>(image.stride);
    if (s_.converter) {
        for (const Rect& r : list) {
            const Rect c = clipped(r, s_.width, s_.height);
            if (c.w <= 0) continue;
            s_.converter->convert(source + c.y * image.stride + c.x * 4, image.stride,
                                  reduced + static_cast<std::size_t>(c.y) * reducedStride + static_cast<std::size_t>(c.x) * 4,
                                  static_cast<int>(reducedStride), static_cast<int>(c.w), static_cast<int>(c.h));
        }
        source = reduced;
        sourceStride = reducedStride;
    }
    if (s_.colorTable) {
        const auto& table = *s_.colorTable;
        for (const Rect& r : list) {
            const Rect c = clipped(r, s_.width, s_.height);
            for (std::int64_t row = c.y; row < c.y + c.h; ++row) {
                const auto* in = reinterpret_cast<const std::uint32_t*>(source + static_cast<std::size_t>(row) * sourceStride);
                std::uint32_t* out = s_.reduced.data() + row * s_.width;
                for (std::int64_t col = c.x; col < c.x + c.w; ++col) {
                    const std::uint32_t p = in[col];
                    out[col] = table[((p >> 6) & 0x3F000) | ((p >> 4) & 0xFC0) | ((p >> 2) & 0x3F)];
                }
            }
        }
    }
}

std::optional<std::array<std::uint8_t, 3>> ScreenCodecEncoder::averageColor(const std::uint8_t* pixels,
                                                                            std::size_t bytesPerRow, std::int64_t width,
                                                                            std::int64_t height, double x, double y,
                                                                            int radius) {
    if (!std::isfinite(x) || !std::isfinite(y) || width <= 0 || height <= 0) return std::nullopt;
    // A point outside the picture is taken at the nearest edge: the square is never empty.
    auto centre = [](double fraction, std::int64_t size) {
        const double at = std::floor(static_cast<double>(size) * std::clamp(fraction, 0.0, 1.0));
        return std::clamp<std::int64_t>(static_cast<std::int64_t>(at), 0, size - 1);
    };
    const std::int64_t cx = centre(x, width), cy = centre(y, height);
    const std::int64_t r = std::max(0, radius);
    const std::int64_t x0 = std::max<std::int64_t>(0, cx - r), x1 = std::min(width - 1, cx + r);
    const std::int64_t y0 = std::max<std::int64_t>(0, cy - r), y1 = std::min(height - 1, cy + r);
    std::uint64_t sum[3] = {0, 0, 0};
    std::uint64_t count = 0;
    for (std::int64_t row = y0; row <= y1; ++row) {
        for (std::int64_t col = x0; col <= x1; ++col) {
            const std::uint8_t* p = pixels + static_cast<std::size_t>(row) * bytesPerRow + static_cast<std::size_t>(col) * 4;
            sum[0] += p[2], sum[1] += p[1], sum[2] += p[0];
            ++count;
        }
    }
    std::array<std::uint8_t, 3> rgb{};
    for (int i = 0; i < 3; ++i) rgb[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((sum[i] + count / 2) / count);
    return rgb;
}

void ScreenCodecEncoder::colorSamples(
    std::vector<std::pair<double, double>> points, int radius,
    std::function<void(std::optional<std::vector<std::array<std::uint8_t, 3>>>)> completion) {
    onQueue([points = std::move(points), radius, completion = std::move(completion)](ScreenCodecEncoder& e) mutable {
        std::optional<std::vector<std::array<std::uint8_t, 3>>> answer;
        if (e.s_.latest) {
            answer.emplace();
            const capture::Image& image = e.s_.latest->image;
            if (image.data) {
                for (const auto& [x, y] : points) {
                    if (auto c = averageColor(image.data, static_cast<std::size_t>(image.stride), image.width,
                                              image.height, x, y, radius))
                        answer->push_back(*c);
                }
            }
        }
        dispatch::mainQueue().async([completion = std::move(completion), answer = std::move(answer)] {
            if (completion) completion(answer);
        });
    });
}

// --- Taking a picture ---

void ScreenCodecEncoder::takeFrame(PictureRef picture, std::optional<std::vector<Rect>> dirty,
                                   std::optional<WindowList> windows) {
    auto frame = std::make_shared<WaitingFrame>(WaitingFrame{std::move(picture), std::move(dirty), std::move(windows)});
    {
        std::lock_guard lock(waitingLock_);
        if (lastWaiting_) lastWaiting_->buffer.reset();
        lastWaiting_ = frame;
    }
    onQueue([frame](ScreenCodecEncoder& e) { e.intakeFrame(frame); });
}

void ScreenCodecEncoder::intakeFrame(std::shared_ptr<WaitingFrame> frame) {
    PictureRef buffer;
    {
        std::lock_guard lock(waitingLock_);
        buffer = std::move(frame->buffer);
        frame->buffer.reset();
        if (lastWaiting_ == frame) lastWaiting_.reset();
    }
    ++s_.screenGave.pictures;
    if (!buffer) ++s_.screenGave.passedOver;
    if (s_.diagOn) ++(buffer ? s_.diag.taken : s_.diag.passedOver);
    s_.screenGave.second.count(now());
    if (buffer) {
        std::optional<std::vector<Rect>> dirty;
        if (!passedDirty_) {
            dirty.reset();
        } else if (passedDirty_->empty()) {
            dirty = frame->dirty;
        } else if (frame->dirty) {
            dirty = *passedDirty_;
            dirty->insert(dirty->end(), frame->dirty->begin(), frame->dirty->end());
        }
        auto windows = frame->windows ? frame->windows : passedWindows_;
        passedDirty_ = std::vector<Rect>{};
        passedWindows_.reset();
        take(std::move(buffer), std::move(dirty), std::move(windows));
        return;
    }
    if (frame->dirty && passedDirty_) {
        passedDirty_->insert(passedDirty_->end(), frame->dirty->begin(), frame->dirty->end());
        if (passedDirty_->size() > 256) {
            std::int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
            for (const Rect& r : *passedDirty_) {
                x0 = std::min(x0, r.x), y0 = std::min(y0, r.y);
                x1 = std::max(x1, r.x + r.w), y1 = std::max(y1, r.y + r.h);
            }
            passedDirty_ = std::vector<Rect>{Rect{x0, y0, x1 - x0, y1 - y0}};
        }
    } else {
        passedDirty_.reset();
    }
    if (frame->windows) passedWindows_ = frame->windows;
}

void ScreenCodecEncoder::take(PictureRef picture, std::optional<std::vector<Rect>> dirty,
                              std::optional<WindowList> windows) {
    if (!picture) return;
    const double start = now();
    const std::int64_t w = picture->image.width, h = picture->image.height;
    // A picture the grid cannot carry (tile indices are 16-bit, sides at most 16,384) is not taken.
    if (w <= 0 || h <= 0 || w > ScreenCodec::kMaxPictureSide || h > ScreenCodec::kMaxPictureSide ||
        ((w + 63) / 64) * ((h + 63) / 64) > ScreenCodec::kMaxGridTiles)
        return;
    bool whole = false;
    if (noteCaptureSpace(*picture)) {
        s_.reduced.clear();
        whole = true;
    }
    const bool sizeChanged = w != s_.width || h != s_.height;
    if (sizeChanged) {
        s_.reduced.clear();
        whole = true;
    }
    if (!sizeChanged && !s_.colorsChanged) {
        reduceColors(*picture, whole ? std::nullopt : dirty);
        if (dirty && !whole) {
            s_.dirtyRects.insert(s_.dirtyRects.end(), dirty->begin(), dirty->end());
            if (s_.dirtyRects.size() > 64) {
                std::stable_sort(s_.dirtyRects.begin(), s_.dirtyRects.end(),
                                 [](const Rect& a, const Rect& b) { return a.w * a.h > b.w * b.h; });
                s_.dirtyRects.resize(16);
            }
            for (const Rect& r : *dirty) {
                const Rect c = clipped(r, w, h);
                if (c.w <= 0 || c.h <= 0) continue;
                for (std::int64_t row = c.y / 64; row <= (c.y + c.h - 1) / 64; ++row) {
                    for (std::int64_t col = c.x / 64; col <= (c.x + c.w - 1) / 64; ++col) {
                        const auto i = static_cast<std::size_t>(row * s_.cols + col);
                        if (!s_.pending[i]) {
                            s_.pending[i] = true;
                            ++s_.pendingCount;
                        }
                    }
                }
            }
        } else {
            markAllPending();
        }
    } else {
        s_.colorsChanged = false;
        newGrid(w, h);
        reduceColors(*picture, std::nullopt);
    }
    if (windows) {
        if (s_.capturedWindows) {
            for (const auto& [id, frame] : *windows) {
                auto old = s_.capturedWindows->find(id);
                if (old != s_.capturedWindows->end() && old->second.w == frame.w && old->second.h == frame.h &&
                    (old->second.x != frame.x || old->second.y != frame.y)) {
                    s_.windowsMovedAt = now();
                    break;
                }
            }
        }
        s_.capturedWindows = std::move(windows);
    }
    s_.latest = std::move(picture);
    if (s_.diagOn) s_.diag.take += now() - start;
    sendIfReady();
}

}  // namespace kn
