// The H.264 compression session on x264, tuned for the low-latency path: zero-latency tuning (no
// B-frames, no look-ahead, every picture out as soon as it is in), the parameter sets apart from the
// pictures, units behind 4-byte lengths, VBV for the data-rate ceiling, and full-range BT.709 VUI.

#include <cstdint>
// x264.h leaves its integer types to the includer.
#include <x264.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/video/worker_session.h"

namespace kn::video {
namespace {

constexpr int nalSEI = 6;
constexpr int nalSPS = 7;
constexpr int nalPPS = 8;

const char* profileName(Profile profile) {
    switch (profile) {
        case Profile::constrainedHigh: return "high";  // high without B-frames is constrained high
        case Profile::main: return "main";
        case Profile::constrainedBaseline: break;
    }
    return "baseline";  // x264's baseline is the constrained one (no FMO, no ASO)
}

void applyRatesTo(x264_param_t& p, const RateSettings& rates) {
    if (p.rc.i_rc_method == X264_RC_CQP) return;  // a fixed quantiser stays
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = static_cast<int>(std::max<std::uint32_t>(1, rates.averageBitrate / 1000));
    if (rates.dataRateLimit) {
        // The limit is bytes over one second: a one-second buffer draining at that rate.
        int kbit = static_cast<int>(std::max<std::int64_t>(1, *rates.dataRateLimit * 8 / 1000));
        p.rc.i_vbv_max_bitrate = kbit;
        p.rc.i_vbv_buffer_size = kbit;
    } else {
        p.rc.i_vbv_max_bitrate = 0;
        p.rc.i_vbv_buffer_size = 0;
    }
    p.i_fps_num = std::max<std::uint32_t>(1, rates.expectedFrameRate);
    p.i_fps_den = 1;
}

class X264Session final : public WorkerSession {
public:
    X264Session(x264_t* encoder, x264_param_t params, int width, int height)
        : WorkerSession(width, height), encoder_(encoder), params_(params) {}

    ~X264Session() override {
        finish();
        x264_encoder_close(encoder_);
    }

    Result<void> reconfigure(const RateSettings& rates) override {
        x264_param_t p = params_;
        applyRatesTo(p, rates);
        if (x264_encoder_reconfig(encoder_, &p) < 0) return failure("The H.264 coder refused the new rates.");
        params_ = p;
        return {};
    }

    std::pair<int, std::optional<Sample>> encodeNow(const Picture& picture, std::int64_t pts, bool forceKey) override {
        x264_picture_t in;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_I420;
        in.img.i_plane = 3;
        auto* base = const_cast<std::uint8_t*>(picture.i420.data());
        const int cw = (width_ + 1) / 2, ch = (height_ + 1) / 2;
        in.img.plane[0] = base;
        in.img.plane[1] = base + static_cast<std::size_t>(width_) * height_;
        in.img.plane[2] = in.img.plane[1] + static_cast<std::size_t>(cw) * ch;
        in.img.i_stride[0] = width_;
        in.img.i_stride[1] = cw;
        in.img.i_stride[2] = cw;
        in.i_pts = pts;
        in.i_type = forceKey ? X264_TYPE_IDR : X264_TYPE_AUTO;

        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        int size = x264_encoder_encode(encoder_, &nals, &count, &in, &out);
        if (size < 0) return {statusEncodeFailed, std::nullopt};
        if (size == 0) return {statusOK, std::nullopt};  // the coder dropped the picture

        Sample sample;
        sample.notSync = !out.b_keyframe;
        sample.data.reserve(static_cast<std::size_t>(size));
        for (int i = 0; i < count; ++i) {
            // The coder's own SEI (its settings text) stays off the wire.
            if (nals[i].i_type == nalSEI) continue;
            sample.data.insert(sample.data.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
        }
        if (out.b_keyframe) sample.parameterSets = parameterSets();
        return {statusOK, std::move(sample)};
    }

    std::vector<std::vector<std::uint8_t>> parameterSets() {
        x264_nal_t* nals = nullptr;
        int count = 0;
        std::vector<std::vector<std::uint8_t>> sets;
        if (x264_encoder_headers(encoder_, &nals, &count) < 0) return sets;
        for (int type : {nalSPS, nalPPS}) {
            for (int i = 0; i < count; ++i) {
                if (nals[i].i_type != type || nals[i].i_payload <= 4) continue;
                sets.emplace_back(nals[i].p_payload + 4, nals[i].p_payload + nals[i].i_payload);
            }
        }
        return sets;
    }

    x264_t* encoder_;
    x264_param_t params_;  // touched only on the worker after construction
};

}  // namespace

Result<std::unique_ptr<CompressionSession>> makeX264Session(const SessionSettings& settings, const RateSettings& rates) {

    x264_param_t p;
    if (x264_param_default_preset(&p, "veryfast", settings.realTime ? "zerolatency" : nullptr) < 0)
        return failure("The H.264 coder has no low-latency preset.");
    p.i_log_level = X264_LOG_NONE;
    p.i_csp = X264_CSP_I420;
    p.i_width = settings.width;
    p.i_height = settings.height;
    if (!settings.allowFrameReordering) p.i_bframe = 0;
    if (settings.maxFrameDelayCount == 0) {
        p.rc.i_lookahead = 0;
        p.i_sync_lookahead = 0;
        p.b_sliced_threads = 1;  // frame threads would hold pictures back
    }
    p.b_vfr_input = 0;
    p.b_repeat_headers = 0;  // the parameter sets are answered apart
    p.b_annexb = 0;          // units behind 4-byte lengths
    p.b_cabac = settings.cabac ? 1 : 0;
    p.vui.b_fullrange = 1;
    p.vui.i_colorprim = settings.displayP3 ? 12 : 1;  // SMPTE EG 432 (Display P3) or BT.709
    p.vui.i_transfer = 13;                             // IEC 61966-2-1 (sRGB)
    p.vui.i_colmatrix = 1;                             // BT.709
    applyRatesTo(p, rates);
    if (settings.fixedQuantiser) {
        p.rc.i_rc_method = X264_RC_CQP;
        p.rc.i_qp_constant = std::clamp(*settings.fixedQuantiser, 0, 51);
    }
    const double byDuration = settings.maxKeyFrameIntervalSeconds * p.i_fps_num;
    p.i_keyint_max = std::max(1, std::min(settings.maxKeyFrameInterval, static_cast<int>(byDuration)));
    if (x264_param_apply_profile(&p, profileName(settings.profile)) < 0)
        return failure("The H.264 coder does not know the profile.");

    x264_t* encoder = x264_encoder_open(&p);
    if (!encoder) return failure("The H.264 coder could not be opened.");
    x264_encoder_parameters(encoder, &p);
    return std::make_unique<X264Session>(encoder, p, settings.width, settings.height);
}

}  // namespace kn::video
