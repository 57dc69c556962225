// The video coders side by side on the recorded 1080p screens (typing, scrolling, a clip playing in a
// region): x264, OpenH264 and x265 in the low-latency shape of the program's sessions (no reordering,
// no look-ahead, a one-second ceiling at 1.5 times the rate), and the AV1 encoders libaom (real-time
// usage, screen content) and SVT-AV1 (low delay, fastest preset), each at the rate that reaches the
// luma PSNR x264 gets at 2,000 kbit/s on that screen. Counters: the rate found (kbit/s), the PSNR it
// gives, encode frames/s, bytes a frame, per-frame latency (picture in to coded picture out, ms), the
// decode frames/s of libavcodec (H.264, HEVC) or dav1d (AV1), the most pictures a coder held back, and
// bytes and encode speed as ratios to x264 on the same screen. Each screen's frames are looped to 36
// pictures. A coder that cannot reach the PSNR is measured at the highest rate searched (40,000 kbit/s).

#include <benchmark/benchmark.h>

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <svt-av1/EbSvtAv1Enc.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/recorded_screens.h"
#include "picture/coders/intra_codec.h"
#include "platform/video/compression_session.h"
#include "platform/video/decompression_session.h"

namespace {

using namespace kn;
using Clock = std::chrono::steady_clock;
constexpr int kPictures = 36;
constexpr int kReferenceKbit = 2000;

struct Screen {
    int width = 0, height = 0;
    std::vector<std::vector<std::uint8_t>> i420;  // one picture per recorded frame
};

const std::vector<Screen>& screens() {
    static const std::vector<Screen> all = [] {
        std::vector<Screen> out;
        for (const auto& seq : bench::recordedScreens()) {
            if (seq.name != "typing" && seq.name != "scrolling" && seq.name != "video") continue;
            Screen s{int(seq.width), int(seq.height), {}};
            for (const auto& frame : seq.frames)
                s.i420.push_back(IntraCodec::toI420(reinterpret_cast<const std::uint32_t*>(frame.data()), seq.stride / 4,
                                                    s.width, s.height));
            out.push_back(std::move(s));
        }
        return out;
    }();
    return all;
}

// One coded picture: the number of the picture it codes, and its access unit (Annex B, or a temporal
// unit of OBUs).
struct Packet {
    int picture = 0;
    std::vector<std::uint8_t> unit;
};

// One coder: pictures in, the packets that are ready out (a coder that holds pictures back gives them
// later, and the rest at `finish`).
class Coder {
public:
    virtual ~Coder() = default;
    virtual std::vector<Packet> encode(const std::vector<std::uint8_t>& i420, int n) = 0;
    virtual std::vector<Packet> finish() { return {}; }
};

class SessionCoder final : public Coder {
public:
    SessionCoder(video::CodecType codec, video::Coder which, int w, int h, int kbit) {
        const std::uint32_t rate = std::uint32_t(kbit) * 1000;
        auto made = video::makeCompressionSession(
            {.codec = codec, .width = w, .height = h, .profile = video::Profile::constrainedHigh, .coder = which},
            {.averageBitrate = rate, .dataRateLimit = std::int64_t(rate) * 3 / 2 / 8, .expectedFrameRate = 30});
        if (made) session_ = std::move(*made);
        w_ = w, h_ = h;
    }
    bool ok() const { return session_ != nullptr; }
    std::vector<Packet> encode(const std::vector<std::uint8_t>& i420, int n) override {
        std::optional<video::Sample> got;
        session_->encode({w_, h_, i420}, n * 33, 1000, n == 0, [&](int, std::optional<video::Sample> s) { got = std::move(s); });
        session_->completeFrames();
        std::vector<std::uint8_t> unit;
        if (!got) return {};
        static const std::uint8_t start[] = {0, 0, 0, 1};
        for (const auto& set : got->parameterSets) {
            unit.insert(unit.end(), start, start + 4);
            unit.insert(unit.end(), set.begin(), set.end());
        }
        for (std::size_t at = 0; at + 4 <= got->data.size();) {
            const std::size_t len = std::size_t(got->data[at]) << 24 | std::size_t(got->data[at + 1]) << 16 |
                                    std::size_t(got->data[at + 2]) << 8 | got->data[at + 3];
            unit.insert(unit.end(), start, start + 4);
            unit.insert(unit.end(), got->data.begin() + std::ptrdiff_t(at + 4), got->data.begin() + std::ptrdiff_t(at + 4 + len));
            at += 4 + len;
        }
        return {{n, std::move(unit)}};
    }

private:
    std::unique_ptr<video::CompressionSession> session_;
    int w_ = 0, h_ = 0;
};

class AomCoder final : public Coder {
public:
    AomCoder(int w, int h, int kbit) : w_(w), h_(h) {
        aom_codec_enc_cfg_t cfg;
        if (aom_codec_enc_config_default(aom_codec_av1_cx(), &cfg, AOM_USAGE_REALTIME) != AOM_CODEC_OK) return;
        cfg.g_w = unsigned(w);
        cfg.g_h = unsigned(h);
        cfg.g_timebase = {1, 30};
        cfg.g_lag_in_frames = 0;
        cfg.g_threads = 4;
        cfg.g_error_resilient = 0;
        cfg.rc_end_usage = AOM_CBR;
        cfg.rc_target_bitrate = unsigned(kbit);
        cfg.rc_buf_sz = 1000;
        cfg.kf_mode = AOM_KF_DISABLED;
        if (aom_codec_enc_init(&codec_, aom_codec_av1_cx(), &cfg, 0) != AOM_CODEC_OK) return;
        open_ = true;
        aom_codec_control(&codec_, AOME_SET_CPUUSED, 10);
        aom_codec_control(&codec_, AV1E_SET_TUNE_CONTENT, AOM_CONTENT_SCREEN);
        aom_codec_control(&codec_, AV1E_SET_ROW_MT, 1);
        aom_codec_control(&codec_, AV1E_SET_TILE_COLUMNS, 2);
    }
    ~AomCoder() override {
        if (open_) aom_codec_destroy(&codec_);
    }
    bool ok() const { return open_; }
    std::vector<Packet> encode(const std::vector<std::uint8_t>& i420, int n) override {
        aom_image_t image;
        aom_img_wrap(&image, AOM_IMG_FMT_I420, unsigned(w_), unsigned(h_), 1, const_cast<std::uint8_t*>(i420.data()));
        image.range = AOM_CR_FULL_RANGE;
        std::vector<std::uint8_t> unit;
        if (aom_codec_encode(&codec_, &image, n, 1, n == 0 ? AOM_EFLAG_FORCE_KF : 0) != AOM_CODEC_OK) return {};
        aom_codec_iter_t iter = nullptr;
        while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&codec_, &iter)) {
            if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
            const auto* bytes = static_cast<const std::uint8_t*>(packet->data.frame.buf);
            unit.insert(unit.end(), bytes, bytes + packet->data.frame.sz);
        }
        if (unit.empty()) return {};
        return {{n, std::move(unit)}};
    }

private:
    aom_codec_ctx_t codec_{};
    bool open_ = false;
    int w_, h_;
};

class SvtCoder final : public Coder {
public:
    SvtCoder(int w, int h, int kbit) : w_(w), h_(h) {
        EbSvtAv1EncConfiguration config;
        if (svt_av1_enc_init_handle(&handle_, nullptr, &config) != EB_ErrorNone) return;
        config.enc_mode = 12;
        config.source_width = std::uint32_t(w);
        config.source_height = std::uint32_t(h);
        config.frame_rate_numerator = 30;
        config.frame_rate_denominator = 1;
        config.encoder_bit_depth = 8;
        config.pred_structure = 1;  // low delay
        config.rate_control_mode = 2;  // constant bit rate
        config.target_bit_rate = std::uint32_t(kbit) * 1000;
        config.look_ahead_distance = 0;
        config.intra_period_length = -1;
        config.screen_content_mode = 1;
        config.logical_processors = 4;
        if (svt_av1_enc_set_parameter(handle_, &config) != EB_ErrorNone || svt_av1_enc_init(handle_) != EB_ErrorNone) return;
        open_ = true;
    }
    bool ok() const { return open_; }
    std::vector<Packet> encode(const std::vector<std::uint8_t>& i420, int n) override {
        EbSvtIOFormat planes{};
        auto* base = const_cast<std::uint8_t*>(i420.data());
        planes.luma = base;
        planes.cb = base + std::size_t(w_) * h_;
        planes.cr = planes.cb + std::size_t(w_ / 2) * (h_ / 2);
        planes.y_stride = std::uint32_t(w_);
        planes.cb_stride = planes.cr_stride = std::uint32_t(w_ / 2);
        EbBufferHeaderType input{};
        input.size = sizeof input;
        input.p_buffer = reinterpret_cast<std::uint8_t*>(&planes);
        input.n_filled_len = std::uint32_t(i420.size());
        input.pts = n;
        input.pic_type = n == 0 ? EB_AV1_KEY_PICTURE : EB_AV1_INVALID_PICTURE;
        if (svt_av1_enc_send_picture(handle_, &input) != EB_ErrorNone) return {};
        // The packets ready now, waiting up to 100 ms for the first (the coder may hold pictures back).
        return drain(false, Clock::now() + std::chrono::milliseconds(100));
    }
    std::vector<Packet> finish() override {
        EbBufferHeaderType last{};
        last.size = sizeof last;
        last.flags = EB_BUFFERFLAG_EOS;
        svt_av1_enc_send_picture(handle_, &last);
        finished_ = true;
        return drain(true, Clock::now());
    }
    ~SvtCoder() override;

private:
    std::vector<Packet> drain(bool untilEnd, Clock::time_point firstBy) {
        std::vector<Packet> out;
        for (EbBufferHeaderType* packet = nullptr;;) {
            const auto status = svt_av1_enc_get_packet(handle_, &packet, untilEnd ? 1 : 0);
            if (status == EB_NoErrorEmptyQueue) {
                if (out.empty() && Clock::now() < firstBy) continue;
                break;
            }
            if (status != EB_ErrorNone) break;
            const bool end = packet->flags & EB_BUFFERFLAG_EOS;
            if (packet->n_filled_len > 0)
                out.push_back({int(packet->pts), std::vector<std::uint8_t>(packet->p_buffer, packet->p_buffer + packet->n_filled_len)});
            svt_av1_enc_release_out_buffer(&packet);
            if (end) break;
        }
        return out;
    }
    bool finished_ = false;

private:
    EbComponentType* handle_ = nullptr;
    bool open_ = false;
    int w_, h_;
};

SvtCoder::~SvtCoder() {
    if (!handle_) return;
    if (open_) {
        if (!finished_) finish();
        svt_av1_enc_deinit(handle_);
    }
    svt_av1_enc_deinit_handle(handle_);
}

enum Which { x264, openH264, x265, libaom, svtAV1 };
const char* const kNames[] = {"x264", "OpenH264", "x265", "libaom", "SVT-AV1"};

std::unique_ptr<Coder> make(Which which, int w, int h, int kbit) {
    switch (which) {
        case x264: {
            auto c = std::make_unique<SessionCoder>(video::CodecType::h264, video::Coder::standard, w, h, kbit);
            return c->ok() ? std::move(c) : nullptr;
        }
        case openH264: {
            auto c = std::make_unique<SessionCoder>(video::CodecType::h264, video::Coder::openH264, w, h, kbit);
            return c->ok() ? std::move(c) : nullptr;
        }
        case x265: {
            auto c = std::make_unique<SessionCoder>(video::CodecType::hevc, video::Coder::standard, w, h, kbit);
            return c->ok() ? std::move(c) : nullptr;
        }
        case libaom: {
            auto c = std::make_unique<AomCoder>(w, h, kbit);
            return c->ok() ? std::move(c) : nullptr;
        }
        case svtAV1: {
            auto c = std::make_unique<SvtCoder>(w, h, kbit);
            return c->ok() ? std::move(c) : nullptr;
        }
    }
    return nullptr;
}

video::DecodedCodec decodedCodec(Which which) {
    return which == x265 ? video::DecodedCodec::hevc : which >= libaom ? video::DecodedCodec::av1 : video::DecodedCodec::h264;
}

struct Run {
    double psnr = 0, encodeSeconds = 0, worstLatency = 0, decodeSeconds = 0;
    std::int64_t bytes = 0;
    int decoded = 0;
    int lag = 0;  // pictures the coder held back at most
    bool ok = false;
};

// The screen's pictures looped to kPictures through a new coder at `kbit`, decoded back.
Run run(Which which, const Screen& screen, int kbit) {
    Run r;
    auto coder = make(which, screen.width, screen.height, kbit);
    auto decoder = video::DecompressionSession::open(decodedCodec(which), 1);
    if (!coder || !decoder) return r;
    const std::size_t luma = std::size_t(screen.width) * screen.height;
    double squared = 0;
    auto take = [&](std::vector<Packet> packets, int n) {
        for (auto& packet : packets) {
            r.bytes += std::int64_t(packet.unit.size());
            r.lag = std::max(r.lag, n - packet.picture);
            const auto d0 = Clock::now();
            auto frames = decoder->decode(packet.unit);
            r.decodeSeconds += std::chrono::duration<double>(Clock::now() - d0).count();
            if (!frames || frames->empty()) continue;
            const auto& out = frames->back().i420;
            const auto& source = screen.i420[std::size_t(packet.picture) % screen.i420.size()];
            double sum = 0;
            for (std::size_t i = 0; i < luma; ++i) {
                const double d = double(out[i]) - double(source[i]);
                sum += d * d;
            }
            squared += sum / double(luma);
            r.decoded += 1;
        }
    };
    for (int n = 0; n < kPictures; ++n) {
        const auto& picture = screen.i420[std::size_t(n) % screen.i420.size()];
        const auto t0 = Clock::now();
        auto packets = coder->encode(picture, n);
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        r.encodeSeconds += took;
        r.worstLatency = std::max(r.worstLatency, took);
        take(std::move(packets), n);
    }
    const auto t0 = Clock::now();
    auto rest = coder->finish();
    r.encodeSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
    take(std::move(rest), kPictures);
    if (r.decoded == 0) return r;
    const double mse = squared / r.decoded;
    r.psnr = mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    r.ok = true;
    return r;
}

// The lowest rate (kbit/s, searched on a log scale between 50 and 40,000) at which the coder reaches
// the target PSNR; the highest when none does.
int matchedRate(Which which, const Screen& screen, double target) {
    double low = std::log(50.0), high = std::log(40000.0);
    if (run(which, screen, 50).psnr >= target) return 50;
    for (int step = 0; step < 7; ++step) {
        const double mid = (low + high) / 2;
        if (run(which, screen, int(std::exp(mid))).psnr >= target)
            high = mid;
        else
            low = mid;
    }
    return int(std::exp(high));
}

std::map<int, Run>& x264Runs() {
    static std::map<int, Run> runs;
    return runs;
}

void BM_Coder(benchmark::State& state) {
    const auto which = Which(state.range(0));
    const int screenIndex = int(state.range(1));
    if (screens().size() < 3) return state.SkipWithError("the recorded screens are missing (picture/testdata/screens)");
    const Screen& screen = screens()[std::size_t(screenIndex)];
    const Run reference = run(x264, screen, kReferenceKbit);
    const int kbit = which == x264 ? kReferenceKbit : matchedRate(which, screen, reference.psnr);
    Run r;
    for (auto _ : state) r = run(which, screen, kbit);
    if (!r.ok) return state.SkipWithError("the coder made nothing that decodes");
    if (which == x264) x264Runs()[screenIndex] = r;
    state.SetLabel(std::string(kNames[which]) + " " + std::string(screenIndex == 0 ? "typing" : screenIndex == 1 ? "scrolling" : "video"));
    state.counters["kbit"] = kbit;
    state.counters["psnr"] = r.psnr;
    state.counters["target"] = reference.psnr;
    state.counters["enc_fps"] = kPictures / r.encodeSeconds;
    state.counters["bytes_frame"] = double(r.bytes) / kPictures;
    state.counters["latency_ms"] = 1000 * r.encodeSeconds / kPictures;
    state.counters["worst_ms"] = 1000 * r.worstLatency;
    state.counters["dec_fps"] = r.decoded / std::max(r.decodeSeconds, 1e-9);
    state.counters["lag"] = r.lag;
    if (auto found = x264Runs().find(screenIndex); found != x264Runs().end()) {
        state.counters["bytes_vs_x264"] = double(r.bytes) / double(std::max<std::int64_t>(found->second.bytes, 1));
        state.counters["fps_vs_x264"] = found->second.encodeSeconds / r.encodeSeconds;
        state.counters["dec_vs_x264"] = (r.decoded / std::max(r.decodeSeconds, 1e-9)) /
                                        (found->second.decoded / std::max(found->second.decodeSeconds, 1e-9));
    }
}

void coderArgs(benchmark::internal::Benchmark* b) {
    for (int screen = 0; screen < 3; ++screen)
        for (int which = x264; which <= svtAV1; ++which) b->Args({which, screen});
}

}  // namespace

BENCHMARK(BM_Coder)->Apply(coderArgs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
