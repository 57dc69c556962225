// Reading this computer's clipboard as the host does (1 MiB of text, a 4K picture as PNG) against
// `xclip -o` fetching the same content, on a private X server where xclip owns the selection.

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

#include "platform/clipboard/clipboard.h"
#include "testing/xvfb.h"

namespace {

struct Stage {
    std::unique_ptr<kn::testing::Xvfb> xvfb;
    std::unique_ptr<QGuiApplication> app;
    std::unique_ptr<kn::clipboard::Clipboard> board;
    std::filesystem::path dir;
    std::string text;
    std::string png;

    Stage() {
        xvfb = std::make_unique<kn::testing::Xvfb>(320, 200);
        if (!xvfb->ok()) return;
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "kn_clipboard_bench";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
        board = kn::clipboard::makeSystemClipboard();
        dir = std::filesystem::temp_directory_path() / ("kn-clip-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // Text of 1 MiB in lines, as a log or a document copied whole would be.
        for (int i = 0; text.size() < (1u << 20); ++i) text += "line " + std::to_string(i) + " of the copied text, some words\n";
        text.resize(1u << 20);
        std::ofstream(dir / "text.txt", std::ios::binary) << text;
        // A 3840x2160 picture with gradients and a little noise (a screenshot compresses about as well).
        QImage image(3840, 2160, QImage::Format_RGB32);
        unsigned seed = 1;
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                seed = seed * 1103515245u + 12345u;
                row[x] = qRgb((x / 15) & 255, (y / 9) & 255, ((x + y) / 24 + ((seed >> 16) & 7)) & 255);
            }
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        png.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        std::ofstream(dir / "picture.png", std::ios::binary) << png;
    }
    ~Stage() {
        board.reset();
        app.reset();
        std::filesystem::remove_all(dir);
    }
    // xclip takes the selection and serves it from a process of its own until another owner comes.
    bool own(const std::string& args) {
        auto before = board->changeCount();
        if (xvfb->run("xclip", "-selection clipboard " + args) != 0) return false;
        for (int i = 0; i < 500 && board->changeCount() == before; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return board->changeCount() != before;
    }
    // `xclip -o` as a program reading the clipboard runs it: a process that writes the content to a pipe.
    std::size_t xclipOut(const std::string& args) const {
        std::string command = "DISPLAY=" + xvfb->display() + " xclip -selection clipboard -o " + args;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return 0;
        std::size_t total = 0;
        char chunk[65536];
        while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) total += n;
        ::pclose(pipe);
        return total;
    }
};

Stage& stage() {
    static Stage s;
    return s;
}

void BM_ClipboardText1MiB_Host(benchmark::State& state) {
    auto& s = stage();
    if (!s.board || !s.own("-i " + (s.dir / "text.txt").string())) return state.SkipWithError("no X server or xclip");
    for (auto _ : state) {
        auto content = s.board->read();
        if (!content.text || content.text->size() != s.text.size()) return state.SkipWithError("text not read whole");
        benchmark::DoNotOptimize(content);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(s.text.size()));
}
BENCHMARK(BM_ClipboardText1MiB_Host)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClipboardText1MiB_Xclip(benchmark::State& state) {
    auto& s = stage();
    if (!s.board || !s.own("-i " + (s.dir / "text.txt").string())) return state.SkipWithError("no X server or xclip");
    for (auto _ : state)
        if (s.xclipOut("") != s.text.size()) return state.SkipWithError("xclip did not read the text whole");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(s.text.size()));
}
BENCHMARK(BM_ClipboardText1MiB_Xclip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClipboardPicture4K_Host(benchmark::State& state) {
    auto& s = stage();
    if (!s.board || !s.own("-t image/png -i " + (s.dir / "picture.png").string()))
        return state.SkipWithError("no X server or xclip");
    for (auto _ : state) {
        auto content = s.board->read();
        if (!content.png || content.png->empty()) return state.SkipWithError("picture not read");
        benchmark::DoNotOptimize(content);
    }
    state.counters["png_bytes"] = static_cast<double>(s.png.size());
}
BENCHMARK(BM_ClipboardPicture4K_Host)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClipboardPicture4K_Xclip(benchmark::State& state) {
    auto& s = stage();
    if (!s.board || !s.own("-t image/png -i " + (s.dir / "picture.png").string()))
        return state.SkipWithError("no X server or xclip");
    for (auto _ : state)
        if (s.xclipOut("-t image/png") != s.png.size()) return state.SkipWithError("xclip did not read the picture whole");
}
BENCHMARK(BM_ClipboardPicture4K_Xclip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
