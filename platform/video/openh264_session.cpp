// The second H.264 compression session, on OpenH264 in its real-time screen-content mode: one slice,
// pictures skipped only to hold a data-rate ceiling (the coder's rate control needs that), the parameter sets
// apart and units behind 4-byte lengths like the x264 session, so either serves the same callers.

#include <wels/codec_api.h>

#include <algorithm>
#include <memory>

#include "platform/video/worker_session.h"

namespace kn::video {
namespace {

constexpr int nalSEI = 6;
constexpr int nalSPS = 7;
constexpr int nalPPS = 8;

class OpenH264Session final : public WorkerSession {
public:
    OpenH264Session(ISVCEncoder* encoder, int width, int height) : WorkerSession(width, height), encoder_(encoder) {}

    ~OpenH264Session() override {
        finish();
        encoder_->Uninitialize();
        WelsDestroySVCEncoder(encoder_);
    }

private:
    Result<void> reconfigure(const RateSettings& rates) override {
        SBitrateInfo target{SPATIAL_LAYER_ALL, static_cast<int>(std::max<std::uint32_t>(rates.averageBitrate, 1))};
        SBitrateInfo ceiling{SPATIAL_LAYER_ALL,
                             rates.dataRateLimit ? static_cast<int>(*rates.dataRateLimit * 8) : UNSPECIFIED_BIT_RATE};
        // The ceiling first, so the target never sits above it in between.
        if (ceiling.iBitrate != UNSPECIFIED_BIT_RATE && ceiling.iBitrate < target.iBitrate) target.iBitrate = ceiling.iBitrate;
        float fps = static_cast<float>(std::max<std::uint32_t>(1, rates.expectedFrameRate));
        if (encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &ceiling) != cmResultSuccess ||
            encoder_->SetOption(ENCODER_OPTION_BITRATE, &target) != cmResultSuccess ||
            encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &fps) != cmResultSuccess)
            return failure("The H.264 coder refused the new rates.");
        return {};
    }

    std::pair<int, std::optional<Sample>> encodeNow(const Picture& picture, std::int64_t pts, bool forceKey) override {
        SSourcePicture in{};
        auto* base = const_cast<std::uint8_t*>(picture.i420.data());
        const int cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
        in.iColorFormat = videoFormatI420;
        in.iPicWidth = width_;
        in.iPicHeight = height_;
        in.pData[0] = base;
        in.pData[1] = base + static_cast<std::size_t>(width_) * height_;
        in.pData[2] = in.pData[1] + static_cast<std::size_t>(cw) * ch;
        in.iStride[0] = width_;
        in.iStride[1] = cw;
        in.iStride[2] = cw;
        in.uiTimeStamp = pts;
        if (forceKey) encoder_->ForceIntraFrame(true);
        SFrameBSInfo info{};
        if (encoder_->EncodeFrame(&in, &info) != cmResultSuccess) return {statusEncodeFailed, std::nullopt};
        if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid)
            return {statusOK, std::nullopt};

        Sample sample;
        bool key = false;
        for (int l = 0; l < info.iLayerNum; ++l) {
            const SLayerBSInfo& layer = info.sLayerInfo[l];
            std::size_t total = 0;
            for (int n = 0; n < layer.iNalCount; ++n) total += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
            for (auto unit : annexBUnits({layer.pBsBuf, total})) {
                const int type = unit[0] & 0x1f;
                if (type == nalSPS || type == nalPPS) {
                    sample.parameterSets.emplace_back(unit.begin(), unit.end());
                    continue;
                }
                if (type == nalSEI || type == 14 || type == 20) continue;  // SEI and the scalable prefixes
                if (type == 5) key = true;
                appendUnit(sample.data, unit);
            }
        }
        if (sample.data.empty()) return {statusOK, std::nullopt};
        sample.notSync = !key;
        if (!key) sample.parameterSets.clear();
        return {statusOK, std::move(sample)};
    }

    ISVCEncoder* encoder_;
};

}  // namespace

Result<std::unique_ptr<CompressionSession>> makeOpenH264Session(const SessionSettings& settings,
                                                                const RateSettings& rates) {
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder) return failure("The H.264 coder could not be opened.");
    int quiet = WELS_LOG_QUIET;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt p;
    encoder->GetDefaultParams(&p);
    p.iUsageType = SCREEN_CONTENT_REAL_TIME;
    p.iPicWidth = settings.width;
    p.iPicHeight = settings.height;
    p.fMaxFrameRate = static_cast<float>(std::max<std::uint32_t>(1, rates.expectedFrameRate));
    p.iTargetBitrate = static_cast<int>(std::max<std::uint32_t>(rates.averageBitrate, 1));
    p.iMaxBitrate = rates.dataRateLimit ? static_cast<int>(*rates.dataRateLimit * 8) : UNSPECIFIED_BIT_RATE;
    p.iRCMode = settings.fixedQuantiser ? RC_OFF_MODE : RC_BITRATE_MODE;
    p.bEnableFrameSkip = rates.dataRateLimit.has_value();
    p.iSpatialLayerNum = 1;
    p.iTemporalLayerNum = 1;
    p.iMultipleThreadIdc = 1;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.bPrefixNalAddingCtrl = false;
    const double byDuration = settings.maxKeyFrameIntervalSeconds * p.fMaxFrameRate;
    p.uiIntraPeriod = static_cast<unsigned>(std::max(1, std::min(settings.maxKeyFrameInterval, static_cast<int>(byDuration))));
    const EProfileIdc profile = settings.profile == Profile::constrainedHigh ? PRO_HIGH
                                : settings.profile == Profile::main         ? PRO_MAIN
                                                                            : PRO_BASELINE;
    p.iEntropyCodingModeFlag = settings.cabac && profile != PRO_BASELINE ? 1 : 0;
    if (settings.fixedQuantiser) p.iMinQp = p.iMaxQp = std::clamp(*settings.fixedQuantiser, 0, 51);
    auto& layer = p.sSpatialLayers[0];
    layer.iVideoWidth = settings.width;
    layer.iVideoHeight = settings.height;
    layer.fFrameRate = p.fMaxFrameRate;
    layer.iSpatialBitrate = p.iTargetBitrate;
    layer.iMaxSpatialBitrate = p.iMaxBitrate;
    layer.uiProfileIdc = profile;
    if (settings.fixedQuantiser) layer.iDLayerQp = p.iMinQp;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    layer.bVideoSignalTypePresent = true;
    layer.uiVideoFormat = 5;
    layer.bFullRange = true;
    layer.bColorDescriptionPresent = true;
    layer.uiColorPrimaries = settings.displayP3 ? 12 : 1;
    layer.uiTransferCharacteristics = 13;
    layer.uiColorMatrix = 1;
    if (encoder->InitializeExt(&p) != cmResultSuccess) {
        WelsDestroySVCEncoder(encoder);
        return failure("The H.264 coder refused its settings.");
    }
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    return std::make_unique<OpenH264Session>(encoder, settings.width, settings.height);
}

}  // namespace kn::video
