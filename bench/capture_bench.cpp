// Screen capture on a 1920 × 1080 Xvfb: our path (grab, convert, push) against a plain GetImage loop and
// against memcpy of the same 8.3 MB; only a 64 × 64 change per frame against a full grab; the repaint
// of one kept-out window; the shrinker from 2880 × 1800 to 1440 × 900.
//
// CPU time is this process's (all its threads where the path runs on several): the X server's own
// copying is not in it (real time is).

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <condition_variable>
#include <mutex>

#include "picture/capture/capture_shrinker.h"
#include "picture/capture/screen_capturer.h"
#include "picture/capture/pixel_buffer.h"
#include "platform/capture/source.h"
#include "platform/webrtc/video.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

struct Screen {
    kn::testing::Xvfb x{kWidth, kHeight};
    std::unique_ptr<kn::testing::XClient> client;
    std::uint32_t window = 0;
    Screen() {
        if (!x.ok()) return;
        client = std::make_unique<kn::testing::XClient>(x.display());
        window = client->window(0, 0, kWidth, kHeight, [](int px, int py) {
            return std::uint32_t((px * 3) & 0xFF) << 16 | ((py * 5) & 0xFF) << 8 | ((px ^ py) & 0xFF);
        });
    }
};

Screen& screen() {
    static Screen s;
    return s;
}

std::unique_ptr<kn::capture::Source> openSource(benchmark::State& state) {
    if (!screen().x.ok()) {
        state.SkipWithError("no Xvfb");
        return nullptr;
    }
    auto source = kn::capture::openX11Source(screen().x.display());
    if (!source) {
        state.SkipWithError("no source");
        return nullptr;
    }
    return std::move(*source);
}

void pushFrame(const kn::PixelBuffer& full, kn::webrtc::VideoSource& video) {
    auto frame = kn::toI420(full);
    frame.captureTimeNs = 0;
    benchmark::DoNotOptimize(video.push(frame));
}

// Our capture of a whole frame: shared-memory grab, BT.709 conversion, I420 to the video source.
void BM_OurCaptureFullFrame(benchmark::State& state) {
    auto source = openSource(state);
    if (!source) return;
    kn::webrtc::VideoSource video;
    kn::PixelBuffer full;
    for (auto _ : state) {
        auto image = source->grab({0, 0, kWidth, kHeight});
        if (!image) return state.SkipWithError("grab failed");
        kn::convertBGRA(*image, full);
        pushFrame(full, video);
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OurCaptureFullFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The parts of our path: grab alone, conversion alone, I420 and push alone.
void BM_OurGrabOnly(benchmark::State& state) {
    auto source = openSource(state);
    if (!source) return;
    for (auto _ : state) benchmark::DoNotOptimize(source->grab({0, 0, kWidth, kHeight}));
}
BENCHMARK(BM_OurGrabOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertOnly(benchmark::State& state) {
    std::vector<std::uint8_t> bgra(std::size_t(kWidth) * kHeight * 4);
    for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = std::uint8_t(i * 13);
    kn::capture::Image image{kWidth, kHeight, kWidth * 4, bgra.data(), nullptr};
    kn::PixelBuffer full;
    for (auto _ : state) {
        kn::convertBGRA(image, full);
        benchmark::DoNotOptimize(full.luma.data());
    }
}
BENCHMARK(BM_ConvertOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_PushOnly(benchmark::State& state) {
    kn::webrtc::VideoSource video;
    auto full = kn::PixelBuffer::black(kWidth, kHeight);
    for (auto _ : state) pushFrame(*full, video);
}
BENCHMARK(BM_PushOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plain way: GetImage of the root into a reply the library allocates.
void BM_PlainGetImage(benchmark::State& state) {
    if (!screen().x.ok()) return state.SkipWithError("no Xvfb");
    xcb_connection_t* c = xcb_connect(screen().x.display().c_str(), nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    for (auto _ : state) {
        auto reply = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, kWidth, kHeight, ~0u), nullptr);
        benchmark::DoNotOptimize(reply);
        std::free(reply);
    }
    xcb_disconnect(c);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainGetImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The memory-bandwidth floor: one copy of a 1920 × 1080 × 4 frame.
void BM_Memcpy8MB(benchmark::State& state) {
    std::vector<std::uint8_t> from(std::size_t(kWidth) * kHeight * 4, 1), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(from.size()));
}
BENCHMARK(BM_Memcpy8MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 64 × 64 change per frame: damage names it, only it is grabbed and converted, then the frame goes out.
void BM_Change64DamagePath(benchmark::State& state) {
    auto source = openSource(state);
    if (!source) return;
    kn::webrtc::VideoSource video;
    kn::PixelBuffer full;
    auto first = source->grab({0, 0, kWidth, kHeight});
    kn::convertBGRA(*first, full);
    source->takeDamage();
    std::uint32_t colour = 0;
    for (auto _ : state) {
        screen().client->fill(screen().window, 400, 300, 64, 64, colour += 0x010203);
        for (const auto& r : source->takeDamage()) {
            auto piece = kn::evenRect(r, kWidth, kHeight);
            auto image = source->grab(piece);
            if (!image) return state.SkipWithError("grab failed");
            kn::convertBGRAAt(*image, full, piece.x, piece.y);
        }
        pushFrame(full, video);
    }
}
BENCHMARK(BM_Change64DamagePath)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same change with a full grab and conversion of every frame.
void BM_Change64FullGrab(benchmark::State& state) {
    auto source = openSource(state);
    if (!source) return;
    kn::webrtc::VideoSource video;
    kn::PixelBuffer full;
    std::uint32_t colour = 0;
    for (auto _ : state) {
        screen().client->fill(screen().window, 400, 300, 64, 64, colour += 0x010203);
        auto image = source->grab({0, 0, kWidth, kHeight});
        if (!image) return state.SkipWithError("grab failed");
        kn::convertBGRA(*image, full);
        pushFrame(full, video);
    }
}
BENCHMARK(BM_Change64FullGrab)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A full grab with one 400 × 300 window kept out (repainted from what lies beneath).
void BM_GrabWithKeptOutWindow(benchmark::State& state) {
    auto source = openSource(state);
    if (!source) return;
    auto cover = screen().client->window(600, 400, 400, 300, [](int, int) { return 0x00FF00u; });
    source->setKeptOut({cover}, false);
    for (auto _ : state) {
        auto image = source->grab({0, 0, kWidth, kHeight});
        benchmark::DoNotOptimize(image);
    }
    screen().client->unmap(cover);
}
BENCHMARK(BM_GrabWithKeptOutWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

// A capturer started alone: from the start operation to the first frame at the video source.
void BM_StartToFirstFrame(benchmark::State& state) {
    if (!screen().x.ok()) return state.SkipWithError("no Xvfb");
    setenv("DISPLAY", screen().x.display().c_str(), 1);
    for (auto _ : state) {
        std::mutex lock;
        std::condition_variable arrived;
        bool first = false;
        auto capturer = kn::ScreenCapturer::make([&](const kn::webrtc::VideoFrame&) {
            std::lock_guard guard(lock);
            first = true;
            arrived.notify_all();
        });
        capturer->enqueueOperation([&](kn::ScreenCapturer::Completion done) {
            capturer->captureDisplay(std::nullopt, [] { return kn::ScreenCapturer::Parameters{30, kWidth, kHeight}; },
                                     [done = std::move(done)](auto) mutable { done(); });
        });
        {
            std::unique_lock guard(lock);
            arrived.wait(guard, [&] { return first; });
        }
        state.PauseTiming();
        std::mutex stopLock;
        std::condition_variable stopped;
        bool done = false;
        capturer->enqueueOperation([&](kn::ScreenCapturer::Completion next) {
            capturer->stopCapture(std::move(next));
            std::lock_guard guard(stopLock);
            done = true;
            stopped.notify_all();
        });
        std::unique_lock guard(stopLock);
        stopped.wait(guard, [&] { return done; });
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_ShrinkerHalf(benchmark::State& state) {
    auto input = kn::PixelBuffer::black(2880, 1800);
    for (std::size_t i = 0; i < input->luma.size(); ++i) input->luma[i] = std::uint8_t(i * 7);
    kn::CaptureShrinker shrinker;
    for (auto _ : state) benchmark::DoNotOptimize(shrinker.scale(*input, 1440, 900));
}
BENCHMARK(BM_ShrinkerHalf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
