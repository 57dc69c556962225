// The session window on a private X server, each against its plain peer in the same run:
// - an XTest motion until the screen view's sender hands out its "mm", against the same motion reaching
//   a bare QWidget (what the view adds to the way a move takes);
// - frames shown per second of a 1920×1080 source at 60 frames per second in the session window, against
//   VideoView alone (what the window's other layers cost the picture);
// - Copy Text's reading of a 1920×1080 picture, against the tesseract command on the same PNG, with the
//   peak memory of each (both run in a process of their own under GNU time).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "picture/codec/decoder/shared_surface.h"
#include "picture/ui/video_view.h"
#include "platform/input/input.h"
#include "platform/render/test_pattern.h"
#include "testing/xvfb.h"
#include "viewer/ui/remote_screen_view.h"
#include "viewer/ui/screen_text_window.h"
#include "viewer/ui/session_window.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void settle(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void showAt(QWidget& w) {
    w.setWindowFlag(Qt::FramelessWindowHint);
    w.setGeometry(0, 0, 1280, 800);
    w.show();
    w.activateWindow();
    settle(300);
}

// ---- motion ----

class BareWidget final : public QWidget {
public:
    BareWidget() { setMouseTracking(true); }
    int moves = 0;

protected:
    void mouseMoveEvent(QMouseEvent*) override { ++moves; }
};

void runMotions(benchmark::State& state, const std::function<int()>& arrived) {
    auto device = kn::input::openX11Device();
    if (!device) return state.SkipWithError("no XTest device");
    int step = 0;
    for (auto _ : state) {
        const int before = arrived();
        const double x = 200 + (step++ % 400);
        device->mouse(kn::input::MouseKind::Move, 0, 0, {x, 300}, std::nullopt, 0);
        const auto give = Clock::now() + std::chrono::seconds(1);
        while (arrived() == before && Clock::now() < give) QApplication::processEvents(QEventLoop::AllEvents);
        if (arrived() == before) return state.SkipWithError("a motion never arrived");
    }
}

void BM_MotionToSentMove(benchmark::State& state) {
    int moves = 0;
    auto count = [&moves](kn::Json m) {
        if (m.value("t", "") == "mm") ++moves;
    };
    kn::RemoteScreenView view(false, {count, count, {}, {}});
    showAt(view);
    auto surface = kn::SharedSurface::make(1920, 1080, {});
    view.videoView().model().showCodecPicture(surface, true, std::nullopt, 1920, 1080);
    settle(200);
    runMotions(state, [&] { return moves; });
    view.videoView().model().clear();
}
BENCHMARK(BM_MotionToSentMove)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_MotionToBareWidget(benchmark::State& state) {
    BareWidget widget;
    showAt(widget);
    runMotions(state, [&] { return widget.moves; });
}
BENCHMARK(BM_MotionToBareWidget)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// ---- frames shown ----

kn::webrtc::VideoFrame sourceFrame(int shift) {
    auto picture = kn::render::testPattern(1920, 1080, false);
    kn::webrtc::VideoFrame frame;
    frame.width = 1920;
    frame.height = 1080;
    frame.i420.assign(picture->luma.begin(), picture->luma.begin() + 1920 * 1080);
    for (auto& y : frame.i420) y = static_cast<std::uint8_t>(y + shift);
    for (int plane = 0; plane < 2; ++plane)
        for (int y = 0; y < picture->chromaHeight(); ++y)
            for (int x = 0; x < picture->chromaWidth(); ++x) frame.i420.push_back(picture->chroma[y * picture->chromaStride + 2 * x + plane]);
    return frame;
}

// Counts the paints that put a new picture on screen: a picture handed to the display marks the next
// paint as one that shows it, so repaints of the same picture (the upscaler drawing over it, exposes)
// count once, and pictures replaced before a paint came are not shown at all.
class PaintCounter final : public QObject {
public:
    std::atomic<int> paints{0}, shown{0};
    std::atomic<bool> fresh{false};
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            if (fresh.exchange(false)) ++shown;
        }
        return false;
    }
};

// Two seconds of the source, fed from a thread of its own as the library's decoder hands frames over.
void showFrames(benchmark::State& state, kn::VideoView& video) {
    PaintCounter counter;
    video.installEventFilter(&counter);
    auto& model = video.model();
    auto display = model.onDisplay;
    model.onDisplay = [&counter, display](kn::render::VideoPictureRef picture, bool flush) {
        counter.fresh = true;
        if (display) display(std::move(picture), flush);
    };
    const kn::webrtc::VideoFrame frames[] = {sourceFrame(0), sourceFrame(7)};
    double shown = 0, paints = 0, fed = 0, seconds = 0;
    for (auto _ : state) {
        counter.paints = 0;
        counter.shown = 0;
        std::atomic<bool> done{false};
        std::atomic<int> sent{0};
        const auto start = Clock::now();
        std::thread source([&] {
            for (int i = 0; i < 120; ++i) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(16'667 * i));
                video.renderFrame(frames[i % 2]);
                ++sent;
            }
            done = true;
        });
        while (!done) QApplication::processEvents(QEventLoop::AllEvents, 2);
        source.join();
        settle(50);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        shown += counter.shown;
        paints += counter.paints;
        fed += sent;
    }
    state.counters["shown_fps"] = shown / seconds;
    state.counters["paints_per_s"] = paints / seconds;
    state.counters["source_fps"] = fed / seconds;
    model.onDisplay = display;
    video.removeEventFilter(&counter);
}

void BM_FramesShownInSessionWindow(benchmark::State& state) {
    kn::ui::SessionWindow window(false, kn::InputSink{[](kn::Json) {}, [](kn::Json) {}, {}, {}});
    showAt(window);
    showFrames(state, window.screenView().videoView());
    window.screenView().videoView().model().clear();
}
BENCHMARK(BM_FramesShownInSessionWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FramesShownInVideoViewAlone(benchmark::State& state) {
    kn::VideoView video(false);
    showAt(video);
    showFrames(state, video);
    video.model().clear();
}
BENCHMARK(BM_FramesShownInVideoViewAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Copy Text ----

// A screen of text: 30 lines of prose in a window-like layout, black on white.
const std::filesystem::path& textPicture() {
    static const auto path = [] {
        QImage image(1920, 1080, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setPen(Qt::black);
        QFont font("DejaVu Sans");
        font.setPixelSize(22);
        p.setFont(font);
        for (int i = 0; i < 30; ++i)
            p.drawText(80, 60 + i * 32, QStringLiteral("Line %1: the quarterly report lists every invoice sent to the customer in March.").arg(i + 1));
        p.end();
        auto file = std::filesystem::temp_directory_path() / ("kn-copy-text-" + std::to_string(::getpid()) + ".png");
        image.save(QString::fromStdString(file.string()));
        return file;
    }();
    return path;
}

// One reading in a process of its own, started through GNU time so that the peak is the reading's own
// (a child of this large process would count this process's pages as its own).
struct Run {
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
};

Run timedRun(std::vector<std::string> args) {
    const auto report = std::filesystem::temp_directory_path() / ("kn-copy-text-peak-" + std::to_string(::getpid()));
    std::vector<std::string> all = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Run run;
    pid_t pid = 0;
    const auto start = Clock::now();
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return run;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::ifstream in(report);
    long kib = 0;
    in >> kib;
    std::filesystem::remove(report);
    run.peakMiB = static_cast<double>(kib) / 1024;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && kib > 0;
    return run;
}

void readings(benchmark::State& state, const std::vector<std::string>& args) {
    double seconds = 0, peak = 0;
    int runs = 0;
    for (auto _ : state) {
        const Run run = timedRun(args);
        if (!run.ok) return state.SkipWithError("the reading failed (GNU time, tesseract or the text missing)");
        state.SetIterationTime(run.seconds);
        seconds += run.seconds;
        peak = std::max(peak, run.peakMiB);
        ++runs;
    }
    state.counters["seconds"] = seconds / runs;
    state.counters["peak_MiB"] = peak;
}

std::string self;

// Copy Text's reading (the recognition and the assembly of its lines), run by this program alone.
void BM_CopyTextReading(benchmark::State& state) { readings(state, {self, "--read-text", textPicture().string()}); }
BENCHMARK(BM_CopyTextReading)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TesseractCommand(benchmark::State& state) { readings(state, {"/usr/bin/tesseract", textPicture().string(), "stdout", "-l", "eng"}); }
BENCHMARK(BM_TesseractCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The views need a widgets application on a real X server (XTest, the xcb window system), so this
// benchmark brings its own main with a private Xvfb.
int main(int argc, char** argv) {
    // The reading of one picture, as Copy Text reads it (started by BM_CopyTextReading).
    if (argc == 3 && std::string(argv[1]) == "--read-text") {
        const QImage picture(QString::fromUtf8(argv[2]));
        return kn::ScreenTextWindow::reader()(picture).find("quarterly report") != std::string::npos ? 0 : 1;
    }
    self = std::filesystem::canonical("/proc/self/exe").string();
    kn::testing::Xvfb xvfb(1280, 800);
    if (!xvfb.ok()) return 1;
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // The reading in both peers gets one thread: Tesseract's own workers spin on a busy machine.
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(textPicture());
    return 0;
}
