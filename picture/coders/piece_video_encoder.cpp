#include "picture/coders/piece_video_encoder.h"

#include <chrono>

#include "picture/coders/intra_codec.h"
#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

constexpr int kExpectedFrameRate = 60;
constexpr int kKeyFrameInterval = 36000;

double mediaNow() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

}  // namespace

PieceVideoEncoder::PieceVideoEncoder(Kind kind, MakeSession makeSession)
    : kind_(kind), makeSession_(std::move(makeSession)), results_(std::make_shared<Results>()) {
    results_->owner = this;
}

PieceVideoEncoder::~PieceVideoEncoder() {
    {
        std::lock_guard guard(results_->lock);
        results_->owner = nullptr;  // what still arrives is dropped
    }
    if (session_) session_->invalidate();
    session_.reset();
}

bool PieceVideoEncoder::makeSession(int w, int h, std::int64_t rate, bool strict) {
    const int ew = (w + 1) & ~1, eh = (h + 1) & ~1;
    video::SessionSettings settings{.codec = kind_ == Kind::hevc ? video::CodecType::hevc : video::CodecType::h264,
                                    .width = ew,
                                    .height = eh};
    settings.profile = video::Profile::constrainedHigh;  // HEVC sessions are Main whatever this says
    settings.realTime = true;  // this computer is no Apple silicon: real time, strict or not
    settings.allowFrameReordering = false;
    settings.maxFrameDelayCount = strict ? -1 : 0;
    settings.maxKeyFrameInterval = kKeyFrameInterval;
    settings.maxKeyFrameIntervalSeconds = double(kKeyFrameInterval) / kExpectedFrameRate;
    settings.cabac = true;
    video::RateSettings rates{.averageBitrate = static_cast<std::uint32_t>(std::clamp<std::int64_t>(rate, 1, UINT32_MAX)),
                              .expectedFrameRate = kExpectedFrameRate};
    auto session = makeSession_(settings, rates);
    if (!session) return false;
    session_ = std::move(*session);
    strict_ = strict;
    width_ = w;
    height_ = h;
    rate_ = rate;
    count_ = 0;
    sessionSets_ = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
    return true;
}

void PieceVideoEncoder::dropSession() {
    if (!session_) return;
    session_->invalidate();
    session_.reset();
}

bool PieceVideoEncoder::encode(const std::uint32_t* pixels, int stride, int x, int y, int w, int h, std::int64_t bitRate,
                               bool key, bool strict, std::optional<PieceEncoder::VideoWindow> shown) {
    if (!pixels || w <= 0 || h <= 0 || stride < x + w) return false;
    if (!session_) {
        if (!makeSession(w, h, bitRate, strict)) return false;
    } else if (width_ != w || height_ != h || strict_ != strict) {
        // The old session's pictures still reach the list before it goes.
        session_->completeFrames();
        dropSession();
        if (!makeSession(w, h, bitRate, strict)) return false;
    } else if (bitRate != rate_) {
        (void)session_->setRates({.averageBitrate = static_cast<std::uint32_t>(std::clamp<std::int64_t>(bitRate, 1, UINT32_MAX)),
                                  .expectedFrameRate = kExpectedFrameRate});
        rate_ = bitRate;
    }
    const double handedIn = mediaNow();
    const std::uint32_t* first = pixels + std::size_t(y) * std::size_t(stride) + std::size_t(x);
    video::Picture picture{(w + 1) & ~1, (h + 1) & ~1, IntraCodec::toI420(first, std::size_t(stride), w, h)};

    count_ += 1;
    {
        std::lock_guard guard(results_->lock);
        results_->flying += 1;
    }
    std::weak_ptr<Results> weak = results_;
    const Kind kind = kind_;
    const int status = session_->encode(
        std::move(picture), count_, kExpectedFrameRate, key,
        [weak, kind, x, y, w, h, handedIn, shown, sets = sessionSets_](int status, std::optional<video::Sample> sample) {
            Outcome outcome;
            outcome.handedIn = handedIn;
            outcome.shown = shown;
            if (status != video::statusOK) {
                outcome.kind = Outcome::Kind::failed;
            } else if (!sample) {
                outcome.kind = Outcome::Kind::left;
            } else if (sample->data.empty() || sample->nalLengthSize < 1 || sample->nalLengthSize > 4 ||
                       (sample->parameterSets.empty() && sets->empty())) {
                outcome.kind = Outcome::Kind::failed;  // nothing that could be read as a picture
            } else {
                outcome.kind = Outcome::Kind::made;
                outcome.picture.kind = kind;
                outcome.picture.x = x, outcome.picture.y = y, outcome.picture.w = w, outcome.picture.h = h;
                outcome.picture.nalLength = static_cast<std::uint8_t>(sample->nalLengthSize);
                // Every picture carries its stream's sets, as the viewer keeps a decoder per set.
                if (!sample->parameterSets.empty()) *sets = std::move(sample->parameterSets);
                outcome.picture.sets = *sets;
                outcome.picture.sample = std::move(sample->data);
                outcome.key = !sample->notSync;
            }
            auto results = weak.lock();
            if (!results) return;
            std::function<void()> notify;
            {
                std::lock_guard guard(results->lock);
                if (!results->owner) return;
                results->ready.push_back(std::move(outcome));
                results->flying = std::max(0, results->flying - 1);
                notify = results->owner->onReady;
            }
            if (notify) notify();
        });
    if (status == video::statusOK) return true;
    {
        std::lock_guard guard(results_->lock);
        results_->flying = std::max(0, results_->flying - 1);
    }
    dropSession();
    return false;
}

int PieceVideoEncoder::flying() {
    std::lock_guard guard(results_->lock);
    return results_->flying;
}

std::vector<PieceVideoEncoder::Outcome> PieceVideoEncoder::takeReady() {
    std::lock_guard guard(results_->lock);
    return std::exchange(results_->ready, {});
}

void PieceVideoEncoder::completeFrames() {
    if (session_) session_->completeFrames();
}

}  // namespace kn
