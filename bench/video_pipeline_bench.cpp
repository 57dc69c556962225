// The viewer's video pipeline against its peers in the same run:
// - NV12 to RGB of a 1920 × 1080 picture: the software path's conversion and the CPU form of the GL
//   pass, against libyuv's NV12ToARGB;
// - eight viewers of one 1080p30 picture served by one shared x264 core, against eight encoders;
// - a 3840 × 2160 H.265 picture decoded whole, against the same picture coded as two strips.
#include <benchmark/benchmark.h>

#include <libyuv.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "picture/pipeline/codec_factories.h"
#include "picture/pipeline/shared_encoding.h"
#include "picture/pipeline/shared_video_encoder.h"
#include "picture/pipeline/strip_decoder.h"
#include "picture/pipeline/video_strips.h"
#include "platform/render/render_math.h"
#include "platform/render/test_pattern.h"
#include "platform/video/compression_session.h"

namespace {

using namespace kn;

const render::VideoPictureRef& picture1080() {
    static render::VideoPictureRef picture = render::testPattern(1920, 1080, false);
    return picture;
}

void BM_NV12ToRGB_SoftwarePath(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(render::convertPicture(*picture1080()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NV12ToRGB_SoftwarePath)->Unit(benchmark::kMillisecond);

void BM_NV12ToRGB_GLPassOnCPU(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(render::drawPicture(*picture1080(), 1920, 1080, false));
}
BENCHMARK(BM_NV12ToRGB_GLPassOnCPU)->Unit(benchmark::kMillisecond);

void BM_NV12ToRGB_Libyuv(benchmark::State& state) {
    const auto& p = *picture1080();
    std::vector<std::uint8_t> argb(1920u * 1080 * 4);
    for (auto _ : state) {
        libyuv::NV12ToARGB(p.luma.data(), p.lumaStride, p.chroma.data(), p.chromaStride, argb.data(), 1920 * 4, 1920, 1080);
        benchmark::DoNotOptimize(argb.data());
    }
}
BENCHMARK(BM_NV12ToRGB_Libyuv)->Unit(benchmark::kMillisecond);

// --- shared encoding ---

webrtc::VideoFrame frame1080(int n) {
    static render::Image rgb = render::testPatternRGB(1920, 1080);
    webrtc::VideoFrame f;
    f.width = 1920;
    f.height = 1080;
    f.i420.resize(1920u * 1080 * 3 / 2);
    for (std::size_t i = 0; i < 1920u * 1080; ++i) f.i420[i] = static_cast<std::uint8_t>((rgb.pixels[i] >> 8) + n);
    std::fill(f.i420.begin() + 1920 * 1080, f.i420.end(), 128);
    f.rtpTimestamp = static_cast<std::uint32_t>(n * 3000);
    return f;
}

struct Pending {
    std::mutex lock;
    std::condition_variable done;
    int outstanding = 0;
    void add() {
        std::lock_guard guard(lock);
        ++outstanding;
    }
    void finish() {
        std::lock_guard guard(lock);
        --outstanding;
        done.notify_all();
    }
    void wait() {
        std::unique_lock guard(lock);
        done.wait(guard, [&] { return outstanding == 0; });
    }
};

constexpr int kFrames = 30, kViewers = 8;

void BM_EightViewers_SharedCore(benchmark::State& state) {
    Pending pending;
    SharedEncoding::reset();
    // The core's output is counted: a round ends when the core has coded its 30 frames.
    auto software = SharedEncoding::softwareCoreMaker();
    SharedEncoding::setCoreMaker([&](const webrtc::Codec& codec, SharedEncoding::Deliver deliver) {
        return software(codec, [&pending, deliver](const webrtc::EncodedImage& image, std::int64_t ms) {
            deliver(image, ms);
            pending.finish();
        });
    });
    std::atomic<int> handed{0};
    std::vector<std::shared_ptr<SharedEncoding::Viewer>> viewers;
    for (int v = 0; v < kViewers; ++v) {
        auto viewer = std::make_shared<SharedEncoding::Viewer>();
        viewer->codecInfo = webrtc::Codec{"H264", 90000, {{"profile-level-id", "42e01f"}}};
        viewer->bitrateKbit = 4000;
        viewer->callback = [&](webrtc::EncodedImage) { ++handed; };
        viewers.push_back(viewer);
    }
    std::vector<webrtc::VideoFrame> frames;
    for (int n = 0; n < kFrames; ++n) frames.push_back(frame1080(n));
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) pending.add();
        for (int n = 0; n < kFrames; ++n) {
            std::int64_t ms = (round * kFrames + n) * 33 + 1;
            for (auto& viewer : viewers) SharedEncoding::encode(frames[static_cast<std::size_t>(n)], ms, "screen", false, viewer);
        }
        pending.wait();
        ++round;
    }
    state.counters["pictures_handed"] = benchmark::Counter(handed.load(), benchmark::Counter::kAvgIterations);
    for (auto& viewer : viewers) SharedEncoding::release(viewer);
    SharedEncoding::reset();
}
BENCHMARK(BM_EightViewers_SharedCore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_EightViewers_EightEncoders(benchmark::State& state) {
    Pending pending;
    std::vector<std::unique_ptr<video::CompressionSession>> sessions;
    for (int v = 0; v < kViewers; ++v) {
        video::SessionSettings settings;
        settings.width = 1920;
        settings.height = 1080;
        sessions.push_back(std::move(*video::makeCompressionSession(settings, {4000000, std::nullopt, 30})));
    }
    std::vector<webrtc::VideoFrame> frames;
    for (int n = 0; n < kFrames; ++n) frames.push_back(frame1080(n));
    int round = 0;
    for (auto _ : state) {
        for (int n = 0; n < kFrames; ++n) {
            for (auto& session : sessions) {
                pending.add();
                session->encode({1920, 1080, frames[static_cast<std::size_t>(n)].i420}, round * kFrames + n, 30, n == 0,
                                [&](int, std::optional<video::Sample>) { pending.finish(); });
            }
        }
        pending.wait();
        ++round;
    }
    for (auto& session : sessions) session->invalidate();
}
BENCHMARK(BM_EightViewers_EightEncoders)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// --- 4K H.265: whole against two strips ---

std::vector<std::uint8_t> x265(const std::string& crop) {
    auto path = std::filesystem::temp_directory_path() / fmt::format("kn_bench_4k_{}_{}.hevc", getpid(), crop.empty() ? "whole" : crop);
    std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=3840x2160:rate=30 -frames:v 1 " +
                          (crop.empty() ? std::string() : "-vf crop=" + crop + " ") +
                          "-pix_fmt yuv420p -c:v libx265 -preset ultrafast -tune zerolatency -x265-params log-level=none -f hevc " + path.string();
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(path);
    return bytes;
}

void BM_4KHEVC_Whole(benchmark::State& state) {
    static auto unit = x265("");
    if (unit.empty()) return state.SkipWithError("ffmpeg could not make the picture");
    LibavVideoDecoder decoder(video::DecodedCodec::hevc);
    int frames = 0;
    (void)decoder.init({webrtc::Codec{"H265", 90000, {}}, 1, 0, 0}, [&](webrtc::VideoFrame) { ++frames; });
    for (auto _ : state) (void)decoder.decode({unit, true, 3840, 2160, 1, std::nullopt});
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_4KHEVC_Whole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_4KHEVC_TwoStrips(benchmark::State& state) {
    auto layout = VideoStrips::twoStrips(3840, 2160);
    static auto top = x265(fmt::format("3840:{}:0:0", layout.stripHeight));
    static auto bottom = x265(fmt::format("3840:{}:0:{}", layout.stripHeight, layout.tops[1]));
    if (top.empty() || bottom.empty()) return state.SkipWithError("ffmpeg could not make the strips");
    std::vector<std::uint8_t> unit;
    for (int i = 0; i < 2; ++i) {
        auto marker = VideoStrips::stripNAL(i, 3840, 2160, layout.stripHeight, layout.tops);
        unit.insert(unit.end(), marker.begin(), marker.end());
        const auto& body = i == 0 ? top : bottom;
        unit.insert(unit.end(), body.begin(), body.end());
    }
    KestrelonDecoderFactory factory;
    auto decoder = factory.createDecoder(webrtc::Codec{"H265", 90000, {}});
    Pending pending;
    (void)decoder->init({webrtc::Codec{"H265", 90000, {}}, 1, 0, 0}, [&](webrtc::VideoFrame) { pending.finish(); });
    std::uint32_t rtp = 0;
    for (auto _ : state) {
        pending.add();
        (void)decoder->decode({unit, true, 3840, 2160, ++rtp, std::nullopt});
        pending.wait();  // until the strips are put together
    }
}
BENCHMARK(BM_4KHEVC_TwoStrips)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
