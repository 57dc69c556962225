#include "picture/codec/host/screen_codec_host.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>

#include "picture/capture/screen_capturer.h"
#include "picture/coders/intra_codec.h"
#include "picture/coders/piece_video_encoder.h"
#include "picture/store/tile_summary.h"
#include "platform/log/log.h"
#include "platform/power/display_wake.h"

namespace kn {

using namespace std::chrono_literals;

namespace {

constexpr double kWatchDelay = 4.0;
constexpr double kTroubleDelay = 30.0;
constexpr double kResizeDelay = 0.6;
constexpr int kTroubleRestarts = 4;

double seconds() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }
dispatch::Duration after(double s) {
    return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s));
}

}  // namespace

ScreenCodecHost::Environment ScreenCodecHost::systemEnvironment() {
    Environment env;
    env.makeCapture = [] { return ScreenCodecCapture::make(); };
    env.declareUserActivity = [] {
        if (auto wake = power::openDisplayWake(); wake.wake) wake.wake();
    };
    env.geometry = [](std::uint32_t id) {
        return displayGeometry(id ? id : display::mainDisplayID()).value_or(DisplayGeometry{1, 1, 1});
    };
    env.makeIntraEncoder = [](ScreenCodec::IntraKind kind, std::shared_ptr<IntraBandCoder> ready) -> std::shared_ptr<IntraBandCoder> {
        if (ready && ready->kind() == kind) return ready;
        return std::make_shared<IntraCodec::Encoder>(kind);
    };
    env.packBandLZMA = [](const std::uint8_t* pixels, std::size_t bytesPerRow, const IntraBand& band) {
        return IntraCodec::encodeLZMA(pixels, bytesPerRow, int(band.x), int(band.y), int(band.w), int(band.h), band.tiles);
    };
    // The moving area of the piece codec goes as video of the kind the session chose.
    env.makePieceVideoCoder = [](ScreenCodec::IntraKind kind) -> std::unique_ptr<PieceEncoder::VideoCoder> {
        return std::make_unique<PieceVideoEncoder>(kind);
    };
    env.makeAheadEncoder = []() -> std::shared_ptr<IntraBandCoder> {
        return std::make_shared<IntraCodec::Encoder>(ScreenCodecEncoder::hardwareHEVCAvailable.load() ? ScreenCodec::IntraKind::hevc
                                                                                                    : ScreenCodec::IntraKind::h264);
    };
    return env;
}

std::shared_ptr<ScreenCodecHost> ScreenCodecHost::make(Hooks hooks, Environment environment) {
    auto host = std::shared_ptr<ScreenCodecHost>(new ScreenCodecHost(std::move(hooks), std::move(environment)));
    host->wire();
    return host;
}

ScreenCodecHost::ScreenCodecHost(Hooks hooks, Environment environment)
    : hooks_(std::move(hooks)), env_(std::move(environment)), encoder_(ScreenCodecEncoder::make()),
      capture_(env_.makeCapture()) {}

ScreenCodecHost::~ScreenCodecHost() {
    resizeWork_.cancel();
    // The capture's hooks hold the encoder and the host weakly: they fall silent by themselves, and are
    // not rewritten here while the capture's queue may be reading them.
    if (capture_) capture_->stop();
    if (pieces_) pieces_->stop();
}

void ScreenCodecHost::wire() {
    std::weak_ptr<ScreenCodecHost> weak = weak_from_this();
    if (hooks_.piecesFormat > 0) wirePieces();
    encoder_->hooks.send = pieces_ ? [](CodecBytes) {} : hooks_.send;
    encoder_->hooks.buffered = hooks_.buffered;
    if (!pieces_) encoder_->hooks.sendProbe = hooks_.sendProbe;
    encoder_->hooks.makeIntraEncoder = env_.makeIntraEncoder;
    encoder_->hooks.packBandLZMA = env_.packBandLZMA;
    encoder_->hooks.onSlowLink = [weak](bool slow) {
        dispatch::mainQueue().async([weak, slow] {
            if (auto self = weak.lock(); self && slow != self->slow_) self->reduceChanged(slow, self->busy_);
        });
    };
    encoder_->hooks.onBusy = [weak](bool busy) {
        dispatch::mainQueue().async([weak, busy] {
            if (auto self = weak.lock(); self && busy != self->busy_) self->reduceChanged(self->slow_, busy);
        });
    };
    capture_->onFrame = frameIntake();
    capture_->onStopped = [weak] {
        dispatch::mainQueue().async([weak] {
            if (auto self = weak.lock()) self->restart("it stopped");
        });
    };
}

double ScreenCodecHost::captureScaleFor(ScreenCodec::ViewSizeArg size, bool reduce) const {
    return codecCaptureScale(env_.geometry(displayID_), size, reduce, scale_);
}

std::uint8_t ScreenCodecHost::reasons() const {
    const double alone = captureScaleFor(std::nullopt, false);
    const double viewed = captureScaleFor(maxSize_, false);
    const double reduced = captureScaleFor(maxSize_, slow_ || busy_);
    std::uint8_t value = 0;
    if (viewed < alone) value |= 4;
    if (reduced < viewed) value |= (slow_ ? 1 : 0) | (busy_ ? 2 : 0);
    return value;
}

// --- The chain of capture tasks: start, stop and refresh never overlap ---

void ScreenCodecHost::chain(ChainTask task) {
    chain_.push_back(std::move(task));
    if (!chainRunning_) chainNext();
}

void ScreenCodecHost::chainNext() {
    if (chain_.empty()) {
        chainRunning_ = false;
        return;
    }
    chainRunning_ = true;
    auto task = std::move(chain_.front());
    chain_.pop_front();
    std::weak_ptr<ScreenCodecHost> weak = weak_from_this();
    task([weak] {
        dispatch::mainQueue().async([weak] {
            if (auto self = weak.lock()) self->chainNext();
        });
    });
}

// --- Start, watch, restart ---

void ScreenCodecHost::showDisplay(std::uint32_t displayID, ScreenCodec::ViewSizeArg viewSize, double scale) {
    if (displayID == 0) displayID = display::mainDisplayID();
    if (started_ && displayID == displayID_ && scale == scale_ &&
        captureScaleFor(viewSize, slow_ || busy_) == captureScaleFor(maxSize_, slow_ || busy_))
        return;
    resizeWork_.cancel();
    displayID_ = displayID;
    scale_ = scale;
    maxSize_ = viewSize;
    started_ = true;
    encoder_->setReduction(reasons());
    restarts_ = 0;
    if (!std::exchange(everStarted_, true) && adoptAhead()) return;
    startCapture();
}

void ScreenCodecHost::startAhead(std::uint32_t displayID, ScreenCodec::ViewSizeArg viewSize, bool reduce, bool ownColors,
                                 double density, Environment env) {
    if (displayID == 0) displayID = display::mainDisplayID();
    const double scale = codecCaptureScale(env.geometry(displayID), viewSize, reduce, density);
    auto& slot = CaptureAhead::slot();
    if (slot && slot->display == displayID && slot->density == scale && slot->top == 60 && slot->ownColors == ownColors)
        return;
    if (auto old = std::exchange(slot, nullptr)) old->end();
    auto ahead = std::make_shared<CaptureAhead>();
    ahead->capture = env.makeCapture();
    ahead->asked = seconds();
    ahead->display = displayID;
    ahead->ownColors = ownColors;
    ahead->density = scale;
    // The coarse pass's coder, made ready for the first frame's size off the capture's queue.
    if (env.makeAheadEncoder) ahead->intra = env.makeAheadEncoder();
    if (auto intra = ahead->intra) {
        ahead->relay->onFirst = [intra, queue = std::shared_ptr<dispatch::Queue>(dispatch::makeSerialQueue("kestrelon.codec.ahead"))](
                                    int width, int height) {
            queue->async([intra, width, height] {
                const auto started = dispatch::now();
                const int sizes = intra->warmUp(width, height);
                const double ms = std::chrono::duration<double, std::milli>(dispatch::now() - started).count();
                log::write("host", fmt::format("coarse pass's encoder ready ahead: {} sizes in {:.0f} ms", sizes, ms));
            });
        };
    }
    ahead->capture->ownColors = ownColors;
    std::weak_ptr<CaptureAhead::Relay> relay = ahead->relay;
    ahead->capture->onFrame = [relay](PictureRef p, std::optional<std::vector<ScreenCodec::Rect>> d, std::optional<WindowList> w) {
        if (auto r = relay.lock()) r->deliver(std::move(p), std::move(d), std::move(w));
    };
    ahead->capture->onStopped = [relay] {
        if (auto r = relay.lock()) r->noteStopped();
    };
    std::weak_ptr<CaptureAhead> weak = ahead;
    ahead->capture->start(displayID, viewSize, reduce, density, [weak](std::optional<Error> error) {
        dispatch::mainQueue().async([weak, ok = !error] {
            if (auto a = weak.lock()) a->noteStarted(ok);
        });
    });
    slot = ahead;
    dispatch::mainQueue().asyncAfter(6s, [weak] {
        auto a = weak.lock();
        auto& current = CaptureAhead::slot();
        if (!a || current != a) return;
        current.reset();
        a->end();
        if (detailedLogging) log::write("host", "codec capture started ahead: no Zovuz Irev within 6 s – ended");
    });
}

bool ScreenCodecHost::adoptAhead() {
    auto ahead = std::exchange(CaptureAhead::slot(), nullptr);
    if (!ahead) return false;
    if (ahead->display != displayID_ || ahead->density != captureScaleFor(maxSize_, slow_ || busy_) || ahead->top != topFPS_ ||
        ahead->ownColors != ownColors_) {
        ahead->end();
        return false;
    }
    if (capture_) {
        capture_->onFrame = nullptr;
        capture_->onStopped = nullptr;
    }
    capture_ = ahead->capture;
    const std::int64_t token = ++watching_;
    if (ahead->intra) encoder_->intraReadyAhead(ahead->intra);
    std::weak_ptr<ScreenCodecHost> weak = weak_from_this();
    auto handover = ahead->relay->adopt(
        frameIntake(),
        [weak] {
            dispatch::mainQueue().async([weak] {
                if (auto self = weak.lock()) self->restart("it stopped");
            });
        });
    if (handover.stoppedEarly) restart("it stopped");
    const double now = seconds();
    log::write("host", fmt::format("codec capture started ahead, {:.0f} ms ago: {}", (now - ahead->asked) * 1000,
                                   handover.firstAt ? fmt::format("its first frame was there {:.0f} ms ago",
                                                                  (now - *handover.firstAt) * 1000)
                                                        : std::string("no frame yet")));
    chain([weak, ahead, token](std::move_only_function<void()> done) mutable {
        ahead->whenStarted([weak, token, done = std::make_shared<std::move_only_function<void()>>(std::move(done))](bool ok) {
            (*done)();
            auto self = weak.lock();
            if (!self || !self->started_ || self->watching_ != token) return;
            if (ok) self->armWatch(token);
            else self->startCapture();
        });
    });
    return true;
}

void ScreenCodecHost::restoreFullRate() {
    if (topFPS_ == 60) return;
    topFPS_ = 60;
    if (detailedLogging) log::write("host", "Zovuz Irev at up to 60 frames a second");
    if (started_) startCapture();
}

void ScreenCodecHost::startCapture() {
    const std::int64_t token = ++watching_;
    std::weak_ptr<ScreenCodecHost> weak = weak_from_this();
    auto capture = capture_;
    chain([weak, capture, token, display = displayID_, view = maxSize_, reduce = slow_ || busy_,
           density = scale_](std::move_only_function<void()> done) mutable {
        capture->start(display, view, reduce, density, [weak, token, done = std::move(done)](std::optional<Error> error) mutable {
            if (error && detailedLogging) log::write("host", fmt::format("codec capture failed: {}", error->message));
            dispatch::mainQueue().async([weak, token] {
                if (auto self = weak.lock()) self->armWatch(token);
            });
            done();
        });
    });
}

void ScreenCodecHost::armWatch(std::int64_t token) {
    std::weak_ptr<ScreenCodecHost> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(after(kWatchDelay), [weak, token] {
        auto self = weak.lock();
        if (!self || !self->started_ || self->watching_ != token) return;
        if (self->capture_->delivered() > 0) {
            if (self->restarts_ > 0) log::write("host", "codec capture: the picture comes again");
            self->restarts_ = 0;
            if (self->troubled_) {
                self->troubled_ = false;
                if (self->onTrouble) self->onTrouble(false);
            }
            return;
        }
        self->restart("no picture 4 s after it started");
    });
}

void ScreenCodecHost::restart(const std::string& reason) {
    if (!started_) return;
    ++restarts_;
    double delay = 0;
    if (restarts_ >= kTroubleRestarts) {
        if (!troubled_) {
            troubled_ = true;
            if (onTrouble) onTrouble(true);
        }
        delay = kTroubleDelay;
    }
    if (restarts_ <= kTroubleRestarts || restarts_ % 20 == 0)
        log::write("host", fmt::format("codec capture: {} – starting it again{} ({})", reason, delay > 0 ? " in 30 s" : "",
                                       restarts_));
    const std::int64_t token = ++watching_;
    std::weak_ptr<ScreenCodecHost> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(after(delay), [weak, token] {
        auto self = weak.lock();
        if (!self || !self->started_ || self->watching_ != token) return;
        if (self->env_.declareUserActivity) self->env_.declareUserActivity();
        self->startCapture();
    });
}

void ScreenCodecHost::stopPicture() {
    started_ = false;
    ++watching_;
    resizeWork_.cancel();
    if (troubled_) {
        troubled_ = false;
        if (onTrouble) onTrouble(false);
    }
    if (pieces_) pieces_->stop();
    auto capture = capture_;
    chain([capture](std::move_only_function<void()> done) mutable { capture->stop(std::move(done)); });
}

void ScreenCodecHost::refreshExclusions(std::function<void()> completion) {
    auto capture = capture_;
    chain([capture, completion = std::move(completion)](std::move_only_function<void()> done) mutable {
        capture->refreshFilter([completion = std::move(completion), done = std::move(done)]() mutable {
            done();
            if (completion) dispatch::mainQueue().async(std::move(completion));
        });
    });
}

void ScreenCodecHost::setViewSize(ScreenCodec::ViewSizeArg size) {
    if ((!size && !maxSize_) || (size && maxSize_ && *size == *maxSize_)) return;
    resizeWork_.cancel();
    if (captureScaleFor(size, slow_ || busy_) == captureScaleFor(maxSize_, slow_ || busy_)) return;
    std::weak_ptr<ScreenCodecHost> weak = weak_from_this();
    resizeWork_ = dispatch::mainQueue().asyncAfter(after(size ? kResizeDelay : 0), [weak, size] {
        auto self = weak.lock();
        if (!self) return;
        self->maxSize_ = size;
        self->encoder_->setReduction(self->reasons());
        if (self->started_) self->startCapture();
    });
}

void ScreenCodecHost::reduceChanged(bool slow, bool busy) {
    const double old = captureScaleFor(maxSize_, slow_ || busy_);
    if (slow != slow_) {
        if (detailedLogging) log::write("host", fmt::format("the upload is {} for the screen codec", slow ? "slow" : "fast again"));
    }
    slow_ = slow;
    busy_ = busy;
    encoder_->setReduction(reasons());
    if (started_ && captureScaleFor(maxSize_, slow_ || busy_) != old) startCapture();
}

void ScreenCodecHost::displayWokeUp() {
    const double now = seconds();
    if (!started_ || now - lastWoke_ <= 1.0) return;
    lastWoke_ = now;
    restarts_ = 0;
    restart("the display woke up");
}

// --- Settings for the encoder ---

std::pair<std::int64_t, double> ScreenCodecHost::takeLag() { return encoder_->takeLag(); }

void ScreenCodecHost::probeAcked(double timestamp) {
    // The pacer takes the echoed probe as a round trip sample.
    auto encoder = encoder_;
    encoder->queue().async([encoder, timestamp] {
        const double now = std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
        auto& s = encoder->mutableState();
        if (timestamp > 0 && now > timestamp) s.pacer.roundTripSample(timestamp, now);
    });
}

void ScreenCodecHost::receiveViewerData(CodecView message) {
    if (pieces_ && !message.empty() && message[0] == piece::kMagic) return pieces_->receiveFeedback(message);
    encoder_->receiveViewerMessage(message);
}

void ScreenCodecHost::noteRoundTrip(double rtt) {
    if (!(rtt > 0 && rtt < 10)) return;
    auto encoder = encoder_;
    encoder->queue().async([encoder, rtt] {
        auto& pacer = encoder->mutableState().pacer;
        pacer.roundTrips.emplace_back(std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(), rtt);
        pacer.recomputeWindow();
    });
}

void ScreenCodecHost::setLinkBits(double bitsPerSecond) { linkBits_ = bitsPerSecond / 8; }

void ScreenCodecHost::setRateCap(double bytesPerSecond) {
    auto encoder = encoder_;
    encoder->queue().async([encoder, bytesPerSecond] {
        auto& s = encoder->mutableState();
        s.rateCap = std::max(0.0, bytesPerSecond);
        s.capTokens = 0;
        s.capRefill = std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
        encoder->sendIfReady();
    });
    if (pieces_) pieces_->setRateCap(bytesPerSecond);
}

void ScreenCodecHost::setSlow(bool slow) {
    encoder_->setSlow(slow);
    if (pieces_) pieces_->setSlow(slow);
    if (slow != slow_) reduceChanged(slow, busy_);
}

void ScreenCodecHost::setHidden(bool hidden) { encoder_->setHidden(hidden); }
void ScreenCodecHost::setPaused(bool paused) {
    encoder_->setPaused(paused);
    if (pieces_) pieces_->setPaused(paused);
}
void ScreenCodecHost::setColorMode(const std::string& mode) { encoder_->setColorMode(mode); }

void ScreenCodecHost::setOwnColors(bool own) {
    if (own == ownColors_) return;
    ownColors_ = own;
    capture_->ownColors = own;
    encoder_->setOwnColors(own);
    if (started_) startCapture();
}

void ScreenCodecHost::setLAN(bool lan) {
    encoder_->setLAN(lan);
    if (pieces_) pieces_->setLAN(lan);
}
void ScreenCodecHost::setRelayed(bool relayed) { encoder_->setRelayed(relayed); }
void ScreenCodecHost::setLanes(bool lanes) { encoder_->setLanes(lanes); }
void ScreenCodecHost::setOwnConnection(bool paces) { encoder_->setOwnConnection(paces); }
void ScreenCodecHost::setRoundTripSource(std::function<std::optional<std::pair<double, double>>()> source) {
    roundTripSource_ = std::move(source);
}
void ScreenCodecHost::setQuarters(bool on) { encoder_->setQuarters(on); }
void ScreenCodecHost::setScrollBack(bool on) {
    auto encoder = encoder_;
    encoder->queue().async([encoder, on] { encoder->mutableState().scrollBackOffered = on; });
}
void ScreenCodecHost::setLowTiles(bool on) { encoder_->setLowTiles(on); }
void ScreenCodecHost::setBlocks(bool on) { encoder_->setBlocks(on); }
void ScreenCodecHost::setZstd(bool on) { encoder_->setZstd(on); }
void ScreenCodecHost::setColumns(bool on) { encoder_->setColumns(on); }
void ScreenCodecHost::setTopFPS(std::int64_t) {}  // the host's own cap stays at 60 frames a second
void ScreenCodecHost::setStream(bool on) { encoder_->setStream(on); }

void ScreenCodecHost::setLaneThreads(bool on) {
    if (!on) return;
    auto aside = &encoder_->aside();
    auto encoder = encoder_;
    encoder->queue().async([encoder, aside] {
        std::lock_guard lock(aside->lock);
        aside->level = std::max(aside->level, 60'000'000.0);
    });
}

void ScreenCodecHost::setTrains(bool on) { encoder_->setTrains(on); }
void ScreenCodecHost::setIntraCodecs(const std::vector<std::string>& codecs) { encoder_->setIntraCodecs(codecs); }

void ScreenCodecHost::setStore(bool storing, const std::optional<ScreenCodec::TileSummaryBytes>& summary) {
    std::function<bool(std::uint64_t)> contains;
    if (summary) contains = [filter = TileSummary{summary->k, summary->bytes}](std::uint64_t key) { return filter.contains(key); };
    encoder_->setStore(storing, std::move(contains));
}

void ScreenCodecHost::addStoredTiles(const ScreenCodec::StoredTileMap& tiles) { encoder_->addStoredTiles(tiles); }

void ScreenCodecHost::storedTiles(
    std::function<void(ScreenCodec::StoredTileMap, std::unordered_set<std::uint64_t>)> completion) {
    auto encoder = encoder_;
    encoder->queue().async([encoder, completion = std::move(completion)]() mutable {
        const auto& s = encoder->state();
        ScreenCodec::StoredTileMap here(s.storedHere.begin(), s.storedHere.end());
        std::unordered_set<std::uint64_t> used = s.storedUsed;
        dispatch::mainQueue().async([completion = std::move(completion), here = std::move(here), used = std::move(used)]() mutable {
            if (completion) completion(std::move(here), std::move(used));
        });
    });
}

std::string ScreenCodecHost::captureInfo() const { return "Zovuz Irev: " + encoder_->capturedColors(); }

void ScreenCodecHost::sampleColors(
    std::vector<std::pair<double, double>> points, int radius,
    std::function<void(std::optional<ScreenCodec::ColorSampleList>, std::optional<std::string>)> completion) {
    encoder_->colorSamples(std::move(points), radius, [completion = std::move(completion)](auto samples) {
        if (!completion) return;
        if (!samples) return completion(std::nullopt, std::nullopt);
        completion(std::move(*samples), std::string("sRGB"));
    });
}

void ScreenCodecHost::diagnostics(std::function<void(std::string)> completion) {
    std::weak_ptr<ScreenCodecHost> weak = weak_from_this();
    auto encoder = encoder_;
    capture_->statisticsLine([weak, encoder, completion = std::move(completion)](std::string captureLine) mutable {
        encoder->queue().async([weak, encoder, captureLine = std::move(captureLine), completion = std::move(completion)]() mutable {
            const auto& s = encoder->state();
            std::string encoderText = fmt::format("encoder: frame {}, acknowledged {}, {} in flight, window {} KB, {} passes",
                                                  s.frame, s.acked, s.inFlight.size(), s.pacer.window / 1000, s.passes);
            dispatch::mainQueue().async([weak, captureLine = std::move(captureLine), encoderText = std::move(encoderText),
                                         completion = std::move(completion)]() mutable {
                auto self = weak.lock();
                if (!self) return;
                auto now = ProcessCPU::sample();
                std::string line;
                if (self->cpuBefore_ && !encoderText.empty()) {
                    const auto& before = *self->cpuBefore_;
                    line = fmt::format("{:.1f} s · {} · {} · {}, video frames {}", now.at - before.at, captureLine, encoderText,
                                       ProcessCPU::describe(before.threads, now.threads, before.at, before.total, now.at, now.total),
                                       ScreenCapturer::capturedFrameCount() - self->videoBefore_);
                }
                self->cpuBefore_ = std::move(now);
                self->videoBefore_ = ScreenCapturer::capturedFrameCount();
                if (completion) completion(std::move(line));
            });
        });
    });
}

}  // namespace kn
