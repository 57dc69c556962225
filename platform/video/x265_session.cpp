// The HEVC compression session on x265, in the same low-latency shape as the H.264 one: zero-latency
// tuning without B-frames or look-ahead, closed groups of pictures (every key picture an IDR), the
// parameter sets apart, units behind 4-byte lengths, VBV for the ceiling, full-range BT.709 VUI.

#include <cstdint>
#include <x265.h>

#include <algorithm>
#include <memory>

#include "platform/video/worker_session.h"

namespace kn::video {
namespace {

constexpr int nalVPS = 32;
constexpr int nalSPS = 33;
constexpr int nalPPS = 34;
constexpr int nalPrefixSEI = 39;
constexpr int nalSuffixSEI = 40;

int unitType(const x265_nal& nal) { return static_cast<int>(nal.type); }

void applyRatesTo(x265_param& p, const RateSettings& rates) {
    if (p.rc.rateControlMode == X265_RC_CQP) return;
    p.rc.rateControlMode = X265_RC_ABR;
    p.rc.bitrate = static_cast<int>(std::max<std::uint32_t>(1, rates.averageBitrate / 1000));
    if (rates.dataRateLimit) {
        const int kbit = static_cast<int>(std::max<std::int64_t>(1, *rates.dataRateLimit * 8 / 1000));
        p.rc.vbvMaxBitrate = kbit;
        p.rc.vbvBufferSize = kbit;
    } else {
        p.rc.vbvMaxBitrate = 0;
        p.rc.vbvBufferSize = 0;
    }
    p.fpsNum = std::max<std::uint32_t>(1, rates.expectedFrameRate);
    p.fpsDenom = 1;
}

struct ParamDeleter {
    void operator()(x265_param* p) const { x265_param_free(p); }
};
using Param = std::unique_ptr<x265_param, ParamDeleter>;

class X265Session final : public WorkerSession {
public:
    X265Session(x265_encoder* encoder, Param params, int width, int height)
        : WorkerSession(width, height), encoder_(encoder), params_(std::move(params)) {}

    ~X265Session() override {
        finish();
        x265_encoder_close(encoder_);
    }

private:
    Result<void> reconfigure(const RateSettings& rates) override {
        Param p(x265_param_alloc());
        if (!p) return failure("The HEVC coder has no memory for new rates.");
        *p = *params_;
        applyRatesTo(*p, rates);
        if (x265_encoder_reconfig(encoder_, p.get()) < 0) return failure("The HEVC coder refused the new rates.");
        params_ = std::move(p);
        return {};
    }

    std::pair<int, std::optional<Sample>> encodeNow(const Picture& picture, std::int64_t pts, bool forceKey) override {
        x265_picture in;
        x265_picture_init(params_.get(), &in);
        auto* base = const_cast<std::uint8_t*>(picture.i420.data());
        const int cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
        in.planes[0] = base;
        in.planes[1] = base + static_cast<std::size_t>(width_) * height_;
        in.planes[2] = static_cast<std::uint8_t*>(in.planes[1]) + static_cast<std::size_t>(cw) * ch;
        in.stride[0] = width_;
        in.stride[1] = cw;
        in.stride[2] = cw;
        in.bitDepth = 8;
        in.colorSpace = X265_CSP_I420;
        in.pts = pts;
        in.sliceType = forceKey ? X265_TYPE_IDR : X265_TYPE_AUTO;

        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        x265_picture out;
        x265_picture_init(params_.get(), &out);
        const int got = x265_encoder_encode(encoder_, &nals, &count, &in, &out);
        if (got < 0) return {statusEncodeFailed, std::nullopt};
        if (got == 0 || count == 0) return {statusOK, std::nullopt};

        Sample sample;
        bool key = false;
        for (std::uint32_t i = 0; i < count; ++i) {
            const int type = unitType(nals[i]);
            if (type == nalPrefixSEI || type == nalSuffixSEI || type == nalVPS || type == nalSPS || type == nalPPS)
                continue;  // the coder's own SEI stays off the wire; the sets are answered apart
            if (type >= 16 && type <= 23) key = true;
            sample.data.insert(sample.data.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
        }
        if (sample.data.empty()) return {statusOK, std::nullopt};
        sample.notSync = !key;
        if (key) sample.parameterSets = parameterSets();
        return {statusOK, std::move(sample)};
    }

    std::vector<std::vector<std::uint8_t>> parameterSets() {
        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        std::vector<std::vector<std::uint8_t>> sets;
        if (x265_encoder_headers(encoder_, &nals, &count) < 0) return sets;
        for (int type : {nalVPS, nalSPS, nalPPS}) {
            for (std::uint32_t i = 0; i < count; ++i) {
                if (unitType(nals[i]) != type || nals[i].sizeBytes <= 4) continue;
                sets.emplace_back(nals[i].payload + 4, nals[i].payload + nals[i].sizeBytes);
            }
        }
        return sets;
    }

    x265_encoder* encoder_;
    Param params_;  // touched only on the worker after construction
};

}  // namespace

Result<std::unique_ptr<CompressionSession>> makeX265Session(const SessionSettings& settings, const RateSettings& rates) {
    Param p(x265_param_alloc());
    if (!p) return failure("The HEVC coder could not be set up.");
    if (x265_param_default_preset(p.get(), "ultrafast", settings.realTime ? "zerolatency" : nullptr) < 0)
        return failure("The HEVC coder has no low-latency preset.");
    p->logLevel = X265_LOG_NONE;
    p->internalCsp = X265_CSP_I420;
    p->sourceWidth = settings.width;
    p->sourceHeight = settings.height;
    p->numaPools = "4";  // a share of the computer, not all of it
    if (!settings.allowFrameReordering) p->bframes = 0;
    if (settings.maxFrameDelayCount == 0) {
        p->lookaheadDepth = 0;
        p->frameNumThreads = 1;  // more frame threads would hold pictures back
    }
    p->bOpenGOP = 0;  // key pictures are IDR, which the viewer's decoders start from
    p->bRepeatHeaders = 0;
    p->bAnnexB = 0;
    p->bEmitInfoSEI = 0;
    p->vui.bEnableVideoSignalTypePresentFlag = 1;
    p->vui.videoFormat = 5;
    p->vui.bEnableVideoFullRangeFlag = 1;
    p->vui.bEnableColorDescriptionPresentFlag = 1;
    p->vui.colorPrimaries = settings.displayP3 ? 12 : 1;
    p->vui.transferCharacteristics = 13;
    p->vui.matrixCoeffs = 1;
    applyRatesTo(*p, rates);
    if (settings.fixedQuantiser) {
        p->rc.rateControlMode = X265_RC_CQP;
        p->rc.qp = std::clamp(*settings.fixedQuantiser, 0, 51);
    }
    const double byDuration = settings.maxKeyFrameIntervalSeconds * p->fpsNum;
    p->keyframeMax = std::max(1, std::min(settings.maxKeyFrameInterval, static_cast<int>(byDuration)));
    p->keyframeMin = 1;
    if (x265_param_apply_profile(p.get(), "main") < 0) return failure("The HEVC coder does not know the profile.");

    x265_encoder* encoder = x265_encoder_open(p.get());
    if (!encoder) return failure("The HEVC coder could not be opened.");
    // The settings stay ours: the coder's own copy holds strings it duplicated, which freeing a copy
    // of it would not release.
    return std::make_unique<X265Session>(encoder, std::move(p), settings.width, settings.height);
}

}  // namespace kn::video
