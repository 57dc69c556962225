// The encoder's run for one 1920 x 1080 frame (taking the picture, hashing, coding, packing), with 10 %
// and with all tiles changed to content the viewer has not seen. The 11 ms mark is where the frame
// rate starts to fall below 60.
//
// Then the recorded screens (typing, scrolling, a desktop, a video region) through this encoder, through
// x264 (ultrafast, zerolatency, CRF 23, as many threads as the process may use; BGRA to I420 with libyuv
// timed apart) and, for each sequence's first frame, through lossless WebP of the whole frame.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <webp/encode.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <random>

extern "C" {
#include <x264.h>
}
#include <libyuv/convert.h>

#include "bench/recorded_screens.h"
#include "picture/codec/codec_parts.h"
#include "picture/codec/encoder/screen_codec_encoder.h"

namespace {

using kn::ScreenCodec::Rect;

void paint(std::vector<std::uint32_t>& pixels, std::int64_t width, const Rect& r, std::uint32_t seed) {
    std::mt19937 random(seed);
    for (std::int64_t y = r.y; y < r.y + r.h; ++y)
        for (std::int64_t x = r.x; x < r.x + r.w; ++x)
            pixels[static_cast<std::size_t>(y * width + x)] = (random() % 6 == 0) ? 0xFF101010u : 0xFFF0F0F0u;
}

void encodeFrame(benchmark::State& state) {
    const int percent = static_cast<int>(state.range(0));
    kn::dispatch::ManualClock clock;
    auto encoder = kn::ScreenCodecEncoder::make();
    std::int64_t bytes = 0;
    std::vector<kn::CodecBytes> confirmations;
    encoder->hooks.send = [&](kn::CodecBytes m) {
        bytes += static_cast<std::int64_t>(m.size());
        if (auto part = kn::ScreenCodec::readPartHeader(m); part && (part->flags & kn::ScreenCodec::kFlagComplete))
            confirmations.push_back(kn::ScreenCodec::confirmationMessage(part->generation, part->frame));
    };
    encoder->setZstd(true);
    encoder->setColumns(true);
    encoder->setStream(true);
    encoder->setBlocks(true);
    encoder->setOwnConnection(true);  // the coding alone: no pace holds parts back
    const int w = 1920, h = 1080;
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(w) * h);
    paint(*pixels, w, {0, 0, w, h}, 1);
    auto picture = [&] {
        auto p = std::make_shared<kn::CapturedPicture>();
        auto copy = std::make_shared<std::vector<std::uint32_t>>(*pixels);
        p->image = {w, h, w * 4, reinterpret_cast<const std::uint8_t*>(copy->data()), copy};
        p->profile = std::vector<std::uint8_t>{};
        return p;
    };
    clock.advance(std::chrono::seconds(1));
    encoder->takeFrame(picture(), std::nullopt, std::nullopt);
    clock.runUntilIdle();
    // Changed tiles: the first `percent` % of the tile rows.
    const std::int64_t rows = (h + 63) / 64;
    const Rect changed{0, 0, w, std::min<std::int64_t>(h, std::max<std::int64_t>(1, rows * percent / 100) * 64)};
    std::uint32_t seed = 10;
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& m : confirmations) encoder->receiveViewerMessage(m);
        confirmations.clear();
        clock.advance(std::chrono::milliseconds(50));
        paint(*pixels, w, changed, ++seed);
        auto next = picture();
        state.ResumeTiming();
        encoder->takeFrame(next, std::vector<Rect>{changed}, std::nullopt);
        clock.runUntilIdle();
    }
    state.counters["KB/frame"] = benchmark::Counter(static_cast<double>(bytes) / 1024, benchmark::Counter::kAvgIterations);
}
BENCHMARK(encodeFrame)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

struct Frames {
    std::vector<std::int64_t> bytes;
    std::vector<double> seconds;
};

// This encoder through a whole sequence, the viewer's confirmations fed back between frames; the bytes of
// a frame include what timers sent before the next one (refinement, keeps).
Frames runOurs(const kn::bench::RecordedSequence& seq) {
    kn::dispatch::ManualClock clock;
    auto encoder = kn::ScreenCodecEncoder::make();
    std::int64_t bytes = 0;
    std::vector<kn::CodecBytes> confirmations;
    encoder->hooks.send = [&](kn::CodecBytes m) {
        bytes += static_cast<std::int64_t>(m.size());
        if (auto part = kn::ScreenCodec::readPartHeader(m); part && (part->flags & kn::ScreenCodec::kFlagComplete))
            confirmations.push_back(kn::ScreenCodec::confirmationMessage(part->generation, part->frame));
    };
    encoder->setZstd(true);
    encoder->setColumns(true);
    encoder->setStream(true);
    encoder->setBlocks(true);
    encoder->setOwnConnection(true);  // the coding alone: no pace holds parts back
    clock.advance(std::chrono::seconds(1));
    clock.runUntilIdle();
    Frames out;
    for (const auto& frame : seq.frames) {
        auto picture = std::make_shared<kn::CapturedPicture>();
        auto copy = std::make_shared<std::vector<std::uint8_t>>(frame);
        picture->image = {static_cast<int>(seq.width), static_cast<int>(seq.height), static_cast<int>(seq.stride), copy->data(), copy};
        picture->profile = std::vector<std::uint8_t>{};
        bytes = 0;
        const auto start = Clock::now();
        encoder->takeFrame(picture, std::nullopt, std::nullopt);
        clock.runUntilIdle();
        out.seconds.push_back(secondsSince(start));
        // Until the encoder is done with the frame: confirmations back, timers run.
        for (int step = 0; step < 100; ++step) {
            for (auto& m : confirmations) encoder->receiveViewerMessage(m);
            confirmations.clear();
            clock.advance(std::chrono::milliseconds(50));
            clock.runUntilIdle();
            if (confirmations.empty()) break;
        }
        out.bytes.push_back(bytes);
    }
    return out;
}

// x264 through the same sequence; `convert` gets the BGRA to I420 time of each frame.
Frames runX264(const kn::bench::RecordedSequence& seq, std::vector<double>& convert) {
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

double mean(const std::vector<double>& v, std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < v.size(); ++i) sum += v[i];
    return v.size() > from ? sum / static_cast<double>(v.size() - from) : 0;
}
double mean(const std::vector<std::int64_t>& v, std::size_t from) {
    return mean(std::vector<double>(v.begin(), v.end()), from);
}

// One sequence: the first frame (ours, x264's key frame, lossless WebP) and the mean of the frames after it.
void compareRecorded(benchmark::State& state) {
    const auto& all = kn::bench::recordedScreens();
    const auto index = static_cast<std::size_t>(state.range(0));
    if (index >= all.size()) {
        state.SkipWithError("the recorded screens are missing (picture/testdata/screens)");
        return;
    }
    const auto& seq = all[index];
    state.SetLabel(seq.name);
    Frames ours, x264;
    std::vector<double> convert;
    std::int64_t webpBytes = 0;
    double webpSeconds = 0;
    for (auto _ : state) {
        ours = runOurs(seq);
        convert.clear();
        x264 = runX264(seq, convert);
        std::uint8_t* out = nullptr;
        const auto start = Clock::now();
        webpBytes = static_cast<std::int64_t>(WebPEncodeLosslessBGRA(seq.frames[0].data(), static_cast<int>(seq.width),
                                                                      static_cast<int>(seq.height),
                                                                      static_cast<int>(seq.stride), &out));
        webpSeconds = secondsSince(start);
        WebPFree(out);
    }
    auto& c = state.counters;
    c["first_KB"] = static_cast<double>(ours.bytes[0]) / 1024;
    c["first_ms"] = ours.seconds[0] * 1000;
    c["x264_first_KB"] = static_cast<double>(x264.bytes.empty() ? 0 : x264.bytes[0]) / 1024;
    c["x264_first_ms"] = x264.seconds.empty() ? 0 : x264.seconds[0] * 1000;
    c["webp_first_KB"] = static_cast<double>(webpBytes) / 1024;
    c["webp_first_ms"] = webpSeconds * 1000;
    c["next_KB"] = mean(ours.bytes, 1) / 1024;
    c["next_ms"] = mean(ours.seconds, 1) * 1000;
    c["x264_next_KB"] = mean(x264.bytes, 1) / 1024;
    c["x264_next_ms"] = mean(x264.seconds, 1) * 1000;
    c["yuv_ms"] = mean(convert, 0) * 1000;
    c["x264_threads"] = usableCores();
}
BENCHMARK(compareRecorded)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
