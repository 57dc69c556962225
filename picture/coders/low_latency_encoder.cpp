#include "picture/coders/low_latency_encoder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "picture/capture/screen_capturer.h"
#include "picture/coders/encoded_output.h"
#include "picture/coders/video_markers.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"

namespace kn {
namespace {

std::atomic<std::int64_t> replacedEverywhere{0};

std::mutex syncSourceLock;
std::function<std::vector<std::uint8_t>(bool, std::int64_t)> syncSource;

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string profilePrefix(const webrtc::Codec& codec) {
    auto it = codec.parameters.find("profile-level-id");
    if (it == codec.parameters.end()) return {};
    return lower(it->second.substr(0, 2));
}

const char* yesNo(bool value) { return value ? "yes" : "no"; }

// The processor's tier from its brand text: 4 for an " Ultra", 2 for a " Max", else 1.
int readProcessorTier() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        auto brand = line.substr(line.find(':') == std::string::npos ? line.size() : line.find(':') + 1);
        while (!brand.empty() && std::isspace(static_cast<unsigned char>(brand.back()))) brand.pop_back();
        if (brand.ends_with(" Ultra")) return 4;
        if (brand.ends_with(" Max")) return 2;
        return 1;
    }
    return 1;
}

// Rows top to top + rows - 1 of an I420 frame (even top and rows) as a picture of their own.
video::Picture cutRows(const webrtc::VideoFrame& frame, int top, int rows) {
    const int w = frame.width, h = frame.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    video::Picture picture{w, rows, {}};
    picture.i420.reserve(std::size_t(w) * rows + 2 * std::size_t(cw) * ((rows + 1) / 2));
    const std::uint8_t* y = frame.i420.data();
    const std::uint8_t* u = y + std::size_t(w) * h;
    const std::uint8_t* v = u + std::size_t(cw) * ch;
    picture.i420.insert(picture.i420.end(), y + std::size_t(top) * w, y + std::size_t(top + rows) * w);
    for (const std::uint8_t* plane : {u, v})
        picture.i420.insert(picture.i420.end(), plane + std::size_t(top / 2) * cw, plane + std::size_t(top / 2 + (rows + 1) / 2) * cw);
    return picture;
}

}  // namespace

std::shared_ptr<EncoderEnvironment> EncoderEnvironment::standard() {
    static const std::shared_ptr<EncoderEnvironment> environment = [] {
        auto env = std::make_shared<EncoderEnvironment>();
        auto& defaults = UserDefaults::standard();
        env->isAppleSilicon = kn::isAppleSilicon();
        const auto maxInFlight = defaults.object("encMaxInFlight");
        env->inFlightFixed = maxInFlight && maxInFlight->is_number();
        env->defaultInFlightLimit = env->inFlightFixed ? std::max(1, maxInFlight->get<int>())
                                                       : (env->isAppleSilicon ? 2 : 3);
        env->crossAtOnce = defaults.boolean("encCrossAtOnce");
        env->skipBusy = defaults.boolean("encSkipBusy");
        env->least300 = defaults.boolean("encLeast300");
        env->frameLogBudget = static_cast<int>(defaults.integer("encFrameLog"));
        env->setting = [](const std::string& key) { return UserDefaults::standard().object(key); };
        env->dataLimit = [] { return false; };  // no data limit is in force until sessions set one
        env->detailedLogging = [] { return kn::detailedLogging.load(); };
        env->capturedFrames = [] { return static_cast<std::int64_t>(ScreenCapturer::capturedFrameCount()); };
        env->processorTier = readProcessorTier();
        env->syncMarker = [](bool hevc, std::int64_t captureNs) {
            std::function<std::vector<std::uint8_t>(bool, std::int64_t)> source;
            {
                std::lock_guard guard(syncSourceLock);
                source = syncSource;
            }
            return source ? source(hevc, captureNs) : std::vector<std::uint8_t>{};
        };
        env->stripMarker = VideoMarkers::stripMarker;
        env->makeSession = video::makeCompressionSession;
        return env;
    }();
    return environment;
}

void EncoderEnvironment::setSyncMarkerSource(std::function<std::vector<std::uint8_t>(bool, std::int64_t)> source) {
    std::lock_guard guard(syncSourceLock);
    syncSource = std::move(source);
}

LowLatencyEncoder::LowLatencyEncoder(webrtc::Codec codecInfo, std::shared_ptr<EncoderEnvironment> environment)
    : codecInfo_(std::move(codecInfo)), isHEVC_(upper(codecInfo_.name) == "H265"), env_(std::move(environment)),
      submitQueue_(dispatch::makeSerialQueue("kestrelon.encoder.submit")) {
    adapter_.inFlightLimit = env_->defaultInFlightLimit;
    adapter_.mark = mediaNow() + 5;
    lastDeliveryLog_ = mediaNow();
    capturedAtLog_ = env_->capturedFrames ? env_->capturedFrames() : 0;
}

LowLatencyEncoder::~LowLatencyEncoder() {
    // No one else holds the encoder now, so its sessions may be torn down from this thread.
    releaseOnQueue();
}

double LowLatencyEncoder::mediaNow() {
    return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
}

std::int64_t LowLatencyEncoder::wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(dispatch::wallNow().time_since_epoch()).count();
}

std::optional<Json> LowLatencyEncoder::setting(const std::string& key) const {
    return env_->setting ? env_->setting(key) : std::nullopt;
}

bool LowLatencyEncoder::flag(const std::string& key) const {
    auto value = setting(key);
    return value && value->is_boolean() && value->get<bool>();
}

void LowLatencyEncoder::detailLog(const std::string& sentence) const {
    if (env_->detailedLogging && env_->detailedLogging()) log::line(sentence);
}

std::string LowLatencyEncoder::implementationName() const {
    return isHEVC_ ? "Kestrelon VideoToolbox HEVC" : "Kestrelon VideoToolbox H264";
}

std::string LowLatencyEncoder::sharingKey() const {
    auto it = codecInfo_.parameters.find("profile-level-id");
    if (it == codecInfo_.parameters.end()) return upper(codecInfo_.name) + "-";
    return upper(codecInfo_.name) + "/" + profilePrefix(codecInfo_);
}

std::int64_t LowLatencyEncoder::replacedWhileBusy() { return replacedEverywhere.load(); }

void LowLatencyEncoder::setCallback(Callback callback) {
    std::lock_guard guard(mutex_);
    callback_ = std::move(callback);
}

void LowLatencyEncoder::start(const webrtc::EncoderSettings& settings) {
    {
        std::lock_guard guard(mutex_);
        sessionWidth_ = settings.width;
        sessionHeight_ = settings.height;
        const bool dataLimit = env_->dataLimit && env_->dataLimit();
        bitrateKbit_ = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::max(0, settings.startBitrateKbps)),
                                               leastKbit(dataLimit, settings.width, settings.height, env_->least300));
        waiting_.reset();
    }
    // The sessions belong to the submit queue: the new size and frame rate take effect there, in order
    // with the frames already queued, and the next frame builds fresh sessions.
    std::weak_ptr<LowLatencyEncoder> weak = weak_from_this();
    submitQueue_->async([weak, settings] {
        if (auto self = weak.lock()) {
            self->width_ = settings.width;
            self->height_ = settings.height;
            self->framerate_ = std::max(1, settings.maxFramerate);
            self->releaseOnQueue();
        }
    });
}

void LowLatencyEncoder::release() {
    {
        std::lock_guard guard(mutex_);
        waiting_.reset();
    }
    std::weak_ptr<LowLatencyEncoder> weak = weak_from_this();
    submitQueue_->async([weak] {
        if (auto self = weak.lock()) self->releaseOnQueue();
    });
}

void LowLatencyEncoder::flush() {
    submitQueue_->sync([this] {
        if (session_) session_->completeFrames();
        if (lowerSession_) lowerSession_->completeFrames();
    });
}

int LowLatencyEncoder::stripRows(const webrtc::VideoFrame& frame) const {
    const int w = frame.width, h = frame.height;
    if (!isHEVC_ || !frame.videoStrips || h < 256) return 0;
    if (auto value = setting("encStrips"); value && value->is_number_integer()) {
        if (value->get<int>() < 2) return 0;
    } else if (env_->processorTier < 2 || std::int64_t(w) * h < 7'400'000) {
        return 0;
    }
    return (h / 2 + 1) & ~1;
}

// Tears the sessions down. The waiting frame is the caller's business: start and release drop it at
// once, when they are called, so that a frame offered after them survives their queued tear-down; a
// rebuild keeps it, since it is the newest picture and may be the last for a while.
void LowLatencyEncoder::releaseOnQueue() {
    for (auto* session : {&session_, &lowerSession_}) {
        if (!*session) continue;
        (*session)->invalidate();
        (*session)->completeFrames();
        session->reset();
    }
}

void LowLatencyEncoder::offer(const webrtc::VideoFrame& frame, bool keyWanted) {
    std::unique_lock lock(mutex_);
    offeredCount_ += 1;
    const int limit = adapter_.inFlightLimit;
    if (inFlight_ >= limit && env_->skipBusy) return;
    const bool key = keyWanted || (waiting_ && waiting_->key);
    if (waiting_) {
        // A newer frame always replaces the waiting one, and carries its key request on.
        replacedCount_ += 1;
        replacedEverywhere += 1;
    }
    if (inFlight_ < limit) {
        inFlight_ += 1;
        waiting_.reset();
        lock.unlock();
        queueEncode(frame, key);
        return;
    }
    if (!waiting_) adapter_.windowWaited += 1;
    waiting_ = Waiting{frame, key};
}

void LowLatencyEncoder::queueEncode(webrtc::VideoFrame frame, bool key) {
    std::weak_ptr<LowLatencyEncoder> weak = weak_from_this();
    submitQueue_->async([weak, frame = std::move(frame), key] {
        if (auto self = weak.lock()) self->encodeFrame(frame, key);
    });
}

void LowLatencyEncoder::drainWaiting() {
    std::unique_lock lock(mutex_);
    if (!waiting_ || inFlight_ >= adapter_.inFlightLimit) return;
    Waiting next = std::move(*waiting_);
    waiting_.reset();
    inFlight_ += 1;
    lock.unlock();
    queueEncode(std::move(next.frame), next.key);
}

void LowLatencyEncoder::lowerInFlight() {
    std::lock_guard guard(mutex_);
    inFlight_ = std::max(0, inFlight_ - 1);
}

void LowLatencyEncoder::encodeFrame(const webrtc::VideoFrame& frame, bool keyWanted) {
    // The frame must hold its own size in I420; anything else is dropped.
    const int w = frame.width, h = frame.height;
    const std::size_t chroma = static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2);
    if (w <= 0 || h <= 0 || frame.i420.size() != static_cast<std::size_t>(w) * h + 2 * chroma) {
        lowerInFlight();
        return;
    }
    const double now = mediaNow();
    const bool dataLimit = env_->dataLimit && env_->dataLimit();
    std::optional<bool> forced;
    if (auto value = setting("encCeiling"); value && value->is_boolean()) forced = value->get<bool>();
    std::uint32_t bitrate;
    {
        std::lock_guard guard(mutex_);
        bitrate = bitrateKbit_;
    }
    const int rows = stripRows(frame);
    const bool wide = frame.colorSpace && frame.colorSpace->primaries == webrtc::ColorSpace::Primaries::smpte432;
    const bool want = wantsCeiling(forced, env_->isAppleSilicon, dataLimit, rows > 0, pacer_.ceiling, bitrate);
    const bool crossing = pacer_.step(now, session_ && want != pacer_.ceiling, bitrate, env_->crossAtOnce);

    if (!session_ || w != width_ || h != height_ || wide != wideColors_ || rows != stripHeight_ || crossing) {
        width_ = w;
        height_ = h;
        wideColors_ = wide;
        releaseOnQueue();
        stripHeight_ = rows;
        if (!makeSessions()) {
            lowerInFlight();
            return;
        }
    }
    if (lowerSession_) {
        bool moved;
        {
            std::lock_guard guard(mutex_);
            moved = upperShare_ != appliedShare_;
        }
        if (moved) applyRates();
    }

    bool forceKey = false;
    int inFlightNow;
    {
        std::lock_guard guard(mutex_);
        forceKey = keyNext_ || keyWanted;
        keyNext_ = false;
        if (!forceKey && !env_->isAppleSilicon) {
            const bool refresh = !flag("encNoRefresh") && appliedKbit_ >= 2000 &&
                                 appliedKbit_ >= 2 * static_cast<std::uint32_t>(std::max(0, keyFrameKbit_)) &&
                                 now - lastKeyFrame_ > 1.5;
            const bool settle = changedSinceKey_ && appliedKbit_ >= 2000 && now - lastChangeOutput_ > 0.7 &&
                                now - lastKeyFrame_ > 2;
            forceKey = refresh || settle;
        }
        if (forceKey) {
            keyFrameKbit_ = static_cast<std::int32_t>(appliedKbit_);
            lastKeyFrame_ = now;
            lastKeyForcedMs_ = wallMs();
            changedSinceKey_ = false;
        }
        inFlightNow = inFlight_;
    }
    if (env_->frameLogBudget.load() > 0) {
        env_->frameLogBudget -= 1;
        detailLog(fmt::format("Kestrelon encoder frame: requested key={} (webrtc={}) inFlight={} kbit={}",
                              yesNo(forceKey), yesNo(keyWanted), inFlightNow, appliedKbit_));
    }

    Context context{w, h, frame.rtpTimestamp, frame.captureTimeNs.value_or(frame.timestampUs * 1000), wallMs(),
                    lowerSession_ ? stripHeight_ : 0};
    std::int64_t pts;
    int timescale;
    if (flag("encMsPTS")) {
        msCounter_ += 1;
        pts = msCounter_;
        timescale = 1000;
    } else if (env_->isAppleSilicon) {
        const double t = static_cast<double>(context.captureNs) / 1e9;
        // A repeated picture may stand longer before the next one.
        const double cap = frame.repeatedPicture ? 0.25 : 0.1;
        const double step = lastCaptured_ ? std::clamp(t - *lastCaptured_, 1.0 / 240, cap) : 1.0 / 60;
        timeline_ += step;
        lastCaptured_ = t;
        pts = std::llround(timeline_ * 90000);
        timescale = 90000;
    } else {
        pts = context.captureNs / 1'000'000;
        timescale = 1000;
    }

    if (lowerSession_) {
        submitStrips(frame, pts, timescale, forceKey, context);
        return;
    }
    std::weak_ptr<LowLatencyEncoder> weak = weak_from_this();
    const int status = session_->encode(
        video::Picture{w, h, frame.i420}, pts, timescale, forceKey,
        [weak, context](int result, std::optional<video::Sample> sample) {
            if (auto self = weak.lock()) self->complete(result, std::move(sample), context);
        });
    if (status != video::statusOK) {
        lowerInFlight();
        frameFailed(status);
        if (status == video::statusInvalidSession) releaseOnQueue();
    }
}

bool LowLatencyEncoder::makeSessions() {
    const bool dataLimit = env_->dataLimit && env_->dataLimit();
    std::optional<bool> forced;
    if (auto value = setting("encCeiling"); value && value->is_boolean()) forced = value->get<bool>();
    std::uint32_t bitrate;
    {
        std::lock_guard guard(mutex_);
        bitrate = bitrateKbit_;
    }
    pacer_.ceiling = wantsCeiling(forced, env_->isAppleSilicon, dataLimit, stripHeight_ > 0, std::nullopt, bitrate);

    video::SessionSettings settings{.codec = isHEVC_ ? video::CodecType::hevc : video::CodecType::h264,
                                    .width = width_,
                                    .height = stripHeight_ > 0 ? stripHeight_ : height_};
    settings.displayP3 = wideColors_;
    const std::string prefix = profilePrefix(codecInfo_);
    settings.profile = isHEVC_ ? video::Profile::main
                       : prefix == "64" ? video::Profile::constrainedHigh
                       : prefix == "4d" ? video::Profile::main
                                        : video::Profile::constrainedBaseline;
    settings.realTime = env_->isAppleSilicon ? flag("encRealTime") : !flag("encNoRealTime");
    settings.maxFrameDelayCount = flag("encNoFrameDelay") ? -1 : 0;
    const auto rates = sessionRates(bitrate * 1000, pacer_.ceiling, dataLimit, static_cast<std::uint32_t>(framerate_));
    auto session = env_->makeSession(settings, rates);
    if (!session) {
        detailLog(fmt::format("Kestrelon encoder: could not create {} session {}x{} ({})", codecName(), width_,
                              settings.height, session.error().code));
        return false;
    }
    session_ = std::move(*session);
    const auto hardware = session_->usingHardwareEncoder();
    detailLog(fmt::format("Kestrelon encoder: {} {}x{}{}{}{}, hardware: {}", codecName(), width_, height_,
                          wideColors_ ? " in Display P3" : "", stripHeight_ > 0 ? fmt::format(" in 2 strips of {} rows", stripHeight_) : "",
                          pacer_.ceiling ? "" : ", no rate ceiling", hardware ? yesNo(*hardware) : "unknown"));
    if (stripHeight_ > 0) {
        auto lower = env_->makeSession(settings, rates);
        if (!lower) {
            detailLog(fmt::format("Kestrelon encoder: could not create {} session {}x{} ({})", codecName(), width_,
                                  settings.height, lower.error().code));
            session_->invalidate();
            session_.reset();
            return false;
        }
        lowerSession_ = std::move(*lower);
    }
    {
        std::lock_guard guard(mutex_);
        sessionWidth_ = width_;
        sessionHeight_ = height_;
        ceilingNow_ = pacer_.ceiling;
        stripHeightNow_ = stripHeight_;
        if (stripHeight_ > 0) {
            upperShare_ = 0.5;
            stripBytes_[0] = stripBytes_[1] = 0;
            shareLooked_ = mediaNow();
            keyNext_ = false;
        }
    }
    applyRates();
    return true;
}

void LowLatencyEncoder::applyRates() {
    if (!session_) return;
    std::uint32_t bitrate;
    {
        std::lock_guard guard(mutex_);
        bitrate = bitrateKbit_;
    }
    appliedKbit_ = bitrate;
    appliedFps_ = framerate_;
    std::uint32_t expected = static_cast<std::uint32_t>(framerate_);
    if (auto value = setting("encExpectedFps"); value && value->is_number_integer())
        expected = value->get<std::uint32_t>();
    const bool dataLimit = env_->dataLimit && env_->dataLimit();
    const std::uint32_t rate = bitrate * 1000;
    if (!lowerSession_) {
        (void)session_->setRates(sessionRates(rate, pacer_.ceiling, dataLimit, expected));
    } else {
        double share;
        {
            std::lock_guard guard(mutex_);
            share = appliedShare_ = upperShare_;
        }
        const auto upper = static_cast<std::uint32_t>(std::max(10000.0, share * rate));
        const auto lower = static_cast<std::uint32_t>(std::max(10000.0, (1 - share) * rate));
        (void)session_->setRates(sessionRates(upper, pacer_.ceiling, dataLimit, expected));
        (void)lowerSession_->setRates(sessionRates(lower, pacer_.ceiling, dataLimit, expected));
    }
    std::lock_guard guard(mutex_);
    appliedKbitNow_ = appliedKbit_;
}

void LowLatencyEncoder::setRate(std::uint32_t kbit) {
    std::unique_lock lock(mutex_);
    const bool dataLimit = env_->dataLimit && env_->dataLimit();
    bitrateKbit_ = std::max(kbit, leastKbit(dataLimit, sessionWidth_, sessionHeight_, env_->least300));
    const double applied = std::max<std::uint32_t>(appliedKbitNow_, 1);
    const bool move = std::abs(double(bitrateKbit_) - double(appliedKbitNow_)) / applied > 0.15;
    lock.unlock();
    if (!move) return;
    // The sessions are the submit queue's; the rate is applied there, in turn with the frames.
    std::weak_ptr<LowLatencyEncoder> weak = weak_from_this();
    submitQueue_->async([weak] {
        if (auto self = weak.lock()) self->applyRates();
    });
}

void LowLatencyEncoder::complete(int status, std::optional<video::Sample> sample, const Context& context) {
    lowerInFlight();
    drainWaiting();
    adaptInFlight();
    if (status == video::statusOK && sample) {
        std::vector<std::optional<video::Sample>> samples;
        samples.push_back(std::move(sample));
        deliver(std::move(samples), context);
    } else {
        frameFailed(status);
    }
}

void LowLatencyEncoder::adaptInFlight() {
    if (!env_->isAppleSilicon || env_->defaultInFlightLimit != 2 || env_->inFlightFixed) return;
    std::optional<std::string> line;
    int width, height;
    {
        std::lock_guard guard(mutex_);
        line = adapter_.completed(mediaNow(), ceilingNow_);
        width = sessionWidth_;
        height = sessionHeight_;
    }
    if (line) detailLog(fmt::format("Kestrelon encoder: {} {}x{} {}", codecName(), width, height, *line));
}

// The two outputs of one frame in strips: whichever strip completes last hands both on.
struct LowLatencyEncoder::StripPair {
    std::mutex lock;
    std::vector<std::optional<video::Sample>> samples{2};
    int left = 2;
    int failure = video::statusOK;

    // True for the call that brought the last strip in.
    bool record(int index, int status, std::optional<video::Sample> sample) {
        std::lock_guard guard(lock);
        samples[std::size_t(index)] = status == video::statusOK ? std::move(sample) : std::nullopt;
        if (status != video::statusOK) failure = status;
        left -= 1;
        return left == 0;
    }
};

void LowLatencyEncoder::submitStrips(const webrtc::VideoFrame& frame, std::int64_t pts, int timescale, bool forceKey,
                                     const Context& context) {
    const int rows = stripHeight_;
    const int tops[2] = {0, frame.height - rows};
    auto pair = std::make_shared<StripPair>();
    std::weak_ptr<LowLatencyEncoder> weak = weak_from_this();
    auto record = [weak, pair, context](int index, int status, std::optional<video::Sample> sample) {
        if (!pair->record(index, status, std::move(sample))) return;
        if (auto self = weak.lock()) {
            std::vector<std::optional<video::Sample>> samples;
            {
                std::lock_guard guard(pair->lock);
                samples = std::move(pair->samples);
            }
            self->completeStrips(pair->failure, std::move(samples), context);
        }
    };
    bool invalid = false;
    for (int i = 0; i < 2; ++i) {
        auto& session = i == 0 ? session_ : lowerSession_;
        const int status = session->encode(cutRows(frame, tops[i], rows), pts, timescale, forceKey,
                                           [record, i](int result, std::optional<video::Sample> sample) {
                                               record(i, result, std::move(sample));
                                           });
        if (status != video::statusOK) {
            invalid = invalid || status == video::statusInvalidSession;
            record(i, status, std::nullopt);
        }
    }
    if (invalid) releaseOnQueue();
}

void LowLatencyEncoder::completeStrips(int status, std::vector<std::optional<video::Sample>> samples, const Context& context) {
    lowerInFlight();
    drainWaiting();
    adaptInFlight();
    if (status == video::statusOK && std::ranges::any_of(samples, [](const auto& s) { return s.has_value(); }))
        deliver(std::move(samples), context);
    else
        frameFailed(status);
}

void LowLatencyEncoder::balanceStrips(const std::vector<std::int64_t>& sizes) {
    std::lock_guard guard(mutex_);
    if (!sizes.empty()) stripBytes_[0] += sizes[0];
    if (sizes.size() > 1) stripBytes_[1] += sizes[1];
    const double now = mediaNow();
    const double elapsed = now - shareLooked_;
    if (elapsed < 1) return;
    const double m = double(appliedKbitNow_) * 1000, g = appliedShare_;
    const double upper = double(stripBytes_[0]) * 8 / elapsed, lower = double(stripBytes_[1]) * 8 / elapsed;
    if (upper >= 0.85 * m * g && lower < 0.6 * m * (1 - g))
        upperShare_ += 0.125;
    else if ((lower >= 0.85 * m * (1 - g) && upper < 0.6 * m * g) || upperShare_ > 0.5)
        upperShare_ -= 0.125;
    else if (upperShare_ < 0.5)
        upperShare_ += 0.125;
    upperShare_ = std::clamp(upperShare_, 0.25, 0.75);
    stripBytes_[0] = stripBytes_[1] = 0;
    shareLooked_ = now;
}

void LowLatencyEncoder::deliver(std::vector<std::optional<video::Sample>> samples, const Context& context) {
    const bool strips = context.stripHeight > 0;
    std::vector<std::optional<ConvertedSample>> converted(samples.size());
    std::vector<std::int64_t> sizes(samples.size(), 0);
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (!samples[i]) continue;
        sizes[i] = static_cast<std::int64_t>(samples[i]->data.size());
        bytes += sizes[i];
        converted[i] = toAnnexB(*samples[i], isHEVC_);
    }
    if (std::ranges::none_of(converted, [](const auto& c) { return c.has_value(); })) return;
    const bool allConverted = std::ranges::all_of(converted, [](const auto& c) { return c.has_value(); });
    const bool key = allConverted && std::ranges::all_of(converted, [](const auto& c) { return c->key; });
    const bool someKey = std::ranges::any_of(converted, [](const auto& c) { return c && c->key; });
    if (!key && someKey) {
        std::lock_guard guard(mutex_);
        keyNext_ = true;  // the pictures become key frames together
    }
    if (strips) balanceStrips(sizes);
    noteDelivery(bytes, key);
    if (!key && bytes > 8000) {
        std::lock_guard guard(mutex_);
        changedSinceKey_ = true;
        lastChangeOutput_ = mediaNow();
    }
    if (env_->frameLogBudget.load() > 0)
        detailLog(fmt::format("Kestrelon encoder out: key={} {} bytes after {} ms", yesNo(key), bytes,
                              wallMs() - context.encodeStartMs));

    webrtc::EncodedImage image;
    image.data.reserve(static_cast<std::size_t>(bytes) + 256);
    std::vector<std::uint8_t> marker;
    if (env_->syncMarker) marker = env_->syncMarker(isHEVC_, context.captureNs);
    if (!strips) {
        const auto& first = *converted.front();
        image.data.insert(image.data.end(), first.parameterSets.begin(), first.parameterSets.end());
        image.data.insert(image.data.end(), marker.begin(), marker.end());
        image.data.insert(image.data.end(), first.pictures.begin(), first.pictures.end());
    } else {
        image.data.insert(image.data.end(), marker.begin(), marker.end());
        const std::vector<int> tops{0, context.height - context.stripHeight};
        for (std::size_t i = 0; i < converted.size(); ++i) {
            if (env_->stripMarker) {
                auto strip = env_->stripMarker(int(i), context.width, context.height, context.stripHeight, tops);
                image.data.insert(image.data.end(), strip.begin(), strip.end());
            }
            if (!converted[i]) continue;
            image.data.insert(image.data.end(), converted[i]->parameterSets.begin(), converted[i]->parameterSets.end());
            image.data.insert(image.data.end(), converted[i]->pictures.begin(), converted[i]->pictures.end());
        }
    }
    image.keyFrame = key;
    image.width = context.width;
    image.height = context.height;
    image.rtpTimestamp = context.rtpTimestamp;

    Callback callback;
    {
        std::lock_guard guard(mutex_);
        callback = callback_;
    }
    if (callback) callback(std::move(image));
}

void LowLatencyEncoder::noteDelivery(std::int64_t bytes, bool key) {
    std::string line;
    {
        std::lock_guard guard(mutex_);
        deliveredCount_ += 1;
        deliveredBytes_ += bytes;
        if (key) deliveredKeys_ += 1;
        const double now = mediaNow();
        if (now - lastDeliveryLog_ < 5) return;
        const std::int64_t capturedNow = env_->capturedFrames ? env_->capturedFrames() : 0;
        line = fmt::format(
            "Kestrelon encoder: {} {}x{} sent {} frames ({} key, {} KB) in 5 s at {} kbit/s; offered {} ({} "
            "replaced while busy), captured {}",
            codecName(), sessionWidth_, sessionHeight_, deliveredCount_, deliveredKeys_, deliveredBytes_ / 1024,
            appliedKbitNow_, offeredCount_, replacedCount_, capturedNow - capturedAtLog_);
        lastDeliveryLog_ = now;
        deliveredCount_ = deliveredKeys_ = offeredCount_ = replacedCount_ = 0;
        deliveredBytes_ = 0;
        capturedAtLog_ = capturedNow;
    }
    detailLog(line);
}

void LowLatencyEncoder::frameFailed(int status) {
    int count = 0;
    int width, height;
    {
        std::lock_guard guard(mutex_);
        failures_ += 1;
        const double now = mediaNow();
        if (now - lastFailureLog_ <= 5) return;
        count = failures_;
        failures_ = 0;
        lastFailureLog_ = now;
        width = sessionWidth_;
        height = sessionHeight_;
    }
    detailLog(fmt::format("Kestrelon encoder: {} {}x{} frame failed ({}), {} failures", codecName(), width, height,
                          status, count));
}

LowLatencyEncoder::Counters LowLatencyEncoder::counters() const {
    std::lock_guard guard(mutex_);
    return {inFlight_, adapter_.inFlightLimit, adapter_.windowWaited, offeredCount_, replacedCount_,
            waiting_.has_value(), waiting_ && waiting_->key, ceilingNow_, bitrateKbit_, appliedKbitNow_,
            lastKeyForcedMs_, stripHeightNow_, upperShare_, appliedShare_};
}

namespace {

// The library's side of the encoder: its calls map onto the encoder's operations, and tearing it down
// waits until no session works for it any more.
class LowLatencyVideoEncoder final : public webrtc::VideoEncoder {
public:
    explicit LowLatencyVideoEncoder(std::shared_ptr<LowLatencyEncoder> encoder) : encoder_(std::move(encoder)) {}
    ~LowLatencyVideoEncoder() override {
        encoder_->setCallback(nullptr);
        encoder_->release();
        encoder_->flush();
    }
    Result<void> init(const webrtc::EncoderSettings& settings, webrtc::EncodedSink deliver) override {
        encoder_->setCallback(std::move(deliver));
        encoder_->start(settings);
        return {};
    }
    Result<void> encode(const webrtc::VideoFrame& frame, bool keyFrame) override {
        encoder_->offer(frame, keyFrame);
        return {};
    }
    void setRates(const webrtc::RateSettings& rates) override {
        if (rates.bitrateBps > 0) encoder_->setRate(rates.bitrateBps / 1000);
    }
    void release() override { encoder_->release(); }

private:
    std::shared_ptr<LowLatencyEncoder> encoder_;
};

}  // namespace

std::unique_ptr<webrtc::VideoEncoder> KestrelonEncoderFactory::createEncoder(const webrtc::Codec& codec) {
    const auto name = upper(codec.name);
    if (name != "H264" && name != "H265") return nullptr;
    return std::make_unique<LowLatencyVideoEncoder>(std::make_shared<LowLatencyEncoder>(codec, env_));
}

}  // namespace kn
