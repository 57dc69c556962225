// The references that the codec benchmarks measure the recorded screens against: the screen codec's
// tile encoder and x264 with the low-latency settings, frame by frame.

#pragma once

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" {
#include <x264.h>
}
#include <libyuv/convert.h>

#include "bench/recorded_tile_encoder.h"

namespace kn::bench {

inline int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

// x264 through the same sequence; `convert` gets the BGRA to I420 time of each frame.
inline Frames runX264(const RecordedSequence& seq, std::vector<double>& convert) {
    x264_param_t param;
    x264_param_default_preset(&param, "ultrafast", "zerolatency");
    param.i_threads = usableCores();
    param.i_width = static_cast<int>(seq.width);
    param.i_height = static_cast<int>(seq.height);
    param.i_csp = X264_CSP_I420;
    param.rc.i_rc_method = X264_RC_CRF;
    param.rc.f_rf_constant = 23;
    param.i_fps_num = 30;
    param.i_fps_den = 1;
    param.i_log_level = X264_LOG_NONE;
    x264_param_apply_profile(&param, "high");
    x264_t* encoder = x264_encoder_open(&param);
    Frames out;
    if (!encoder) return out;
    x264_picture_t in, coded;
    x264_picture_alloc(&in, X264_CSP_I420, param.i_width, param.i_height);
    for (std::size_t i = 0; i < seq.frames.size(); ++i) {
        auto start = Clock::now();
        libyuv::ARGBToI420(seq.frames[i].data(), static_cast<int>(seq.stride), in.img.plane[0], in.img.i_stride[0],
                           in.img.plane[1], in.img.i_stride[1], in.img.plane[2], in.img.i_stride[2], param.i_width,
                           param.i_height);
        convert.push_back(secondsSince(start));
        in.i_pts = static_cast<std::int64_t>(i);
        x264_nal_t* nals = nullptr;
        int count = 0;
        start = Clock::now();
        const int size = x264_encoder_encode(encoder, &nals, &count, &in, &coded);
        out.seconds.push_back(secondsSince(start));
        out.bytes.push_back(std::max(0, size));
    }
    x264_picture_clean(&in);
    x264_encoder_close(encoder);
    return out;
}

inline double mean(const std::vector<double>& v, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < v.size(); ++i) sum += v[i];
    return v.size() > from ? sum / static_cast<double>(v.size() - from) : 0;
}
inline double mean(const std::vector<std::int64_t>& v, std::size_t from) {
    return mean(std::vector<double>(v.begin(), v.end()), from);
}

}  // namespace kn::bench
