// The session recorder's sustained pictures per second at 1920x1080 (x264 "veryfast" into Matroska),
// against the ffmpeg command encoding the same pictures with the same preset and quality.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

#include "testing/main_loop.h"
#include "tools/session_recorder/matroska_recorder.h"

namespace {

using namespace std::chrono_literals;
constexpr int kWidth = 1920, kHeight = 1080, kPictures = 50;

// A moving gradient, so that every picture has something new for the encoder.
std::vector<kn::webrtc::VideoFrame> pictures() {
    std::vector<kn::webrtc::VideoFrame> all;
    for (int n = 0; n < kPictures; ++n) {
        kn::webrtc::VideoFrame f;
        f.width = kWidth;
        f.height = kHeight;
        f.i420.resize(std::size_t(kWidth * kHeight * 3 / 2), 128);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) f.i420[std::size_t(y * kWidth + x)] = std::uint8_t((x + y + n * 8) / 4);
        all.push_back(std::move(f));
    }
    return all;
}

const std::vector<kn::webrtc::VideoFrame>& frames() {
    static const auto all = pictures();
    return all;
}

void RecorderPictures(benchmark::State& state) {
    auto dir = std::filesystem::temp_directory_path() / ("kn-rec-bench-" + std::to_string(::getpid()));
    for (auto _ : state) {
        auto recorder = kn::tools::makeMatroskaRecorder({.folder = dir, .preset = "veryfast", .crf = 23});
        if (!recorder->start("bench")) state.SkipWithError("no start");
        for (auto& f : frames()) recorder->addPicture(f);
        bool done = false;
        recorder->stop([&](auto) { done = true; });
        kn::testing::runUntil([&] { return done; }, 120s);
        std::filesystem::remove_all(dir);
    }
    state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()) * kPictures, benchmark::Counter::kIsRate);
}
BENCHMARK(RecorderPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

void FfmpegSamePictures(benchmark::State& state) {
    std::string command = "ffmpeg -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 1920x1080 -r 25 -i - "
                          "-c:v libx264 -preset veryfast -crf 23 -f matroska /dev/null";
    for (auto _ : state) {
        FILE* p = ::popen(command.c_str(), "w");
        if (!p) state.SkipWithError("no ffmpeg");
        for (auto& f : frames()) std::fwrite(f.i420.data(), 1, f.i420.size(), p);
        ::pclose(p);
    }
    state.counters["pictures/s"] = benchmark::Counter(double(state.iterations()) * kPictures, benchmark::Counter::kIsRate);
}
BENCHMARK(FfmpegSamePictures)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
