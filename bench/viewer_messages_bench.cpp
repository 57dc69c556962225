// The viewer's terminal output: a recorded stream of "term-out" frames through the dispatch table and
// the message handlers to the terminal's listener, against unpacking the same frames alone.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "connect/terminal_compression.h"
#include "platform/dispatch/dispatch.h"
#include "viewer/viewer_fakes.h"
#include "viewer/viewer_messages.h"

namespace {

using kn::Json;

// 500 chunks of shell output of 200 bytes, as one terminal's frames.
std::vector<kn::connect::TerminalFrame> recordedFrames() {
    kn::connect::TerminalPacker packer;
    std::vector<kn::connect::TerminalFrame> frames;
    for (int i = 0; i < 500; ++i) {
        std::string line = "drwxr-xr-x  2 ann ann 4096 Dec 17 10:0" + std::to_string(i % 10) + " folder-" + std::to_string(i) + "\r\n";
        while (line.size() < 200) line += "-rw-r--r--  1 ann ann  512 notes.txt\r\n";
        line.resize(200);
        frames.push_back(*packer.pack(kn::compress::ByteView(reinterpret_cast<const std::uint8_t*>(line.data()), line.size())));
    }
    return frames;
}

void TermOutUnpackAlone(benchmark::State& state) {
    const auto frames = recordedFrames();
    std::size_t bytes = 0;
    for (auto _ : state) {
        kn::connect::TerminalUnpacker unpacker;
        for (const auto& f : frames) {
            auto out = unpacker.unpack(f.frame, f.number, f.starts);
            bytes += out ? out->size() : 0;
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * std::int64_t(frames.size()));
}
BENCHMARK(TermOutUnpackAlone);

void TermOutThroughDispatch(benchmark::State& state) {
    const auto frames = recordedFrames();
    std::vector<Json> messages;
    for (const auto& f : frames)
        messages.push_back({{"t", "term-out"}, {"tid", "a"}, {"z", Json::binary(f.frame)}, {"seq", f.number}, {"starts", f.starts}});
    kn::dispatch::ManualClock clock;
    kn::fakes::Everything fx;
    kn::UserDefaults defaults{std::filesystem::temp_directory_path() / "kn-viewer-messages-bench.json", "/nonexistent"};
    auto viewer = kn::ViewerController::make("123456789",
                                             kn::TechnicianProfile{.name = "Ann", .company = {}, .phone = {}, .email = {}, .web = {}, .avatar = {}},
                                             kn::ViewerController::Mode::screen, std::nullopt, fx.services(), defaults);
    viewer->services.otherMessages = std::make_shared<kn::ViewerMessages>();
    std::size_t bytes = 0;
    viewer->remoteTools.terminalOutputs["a"] = [&](const std::string& b) { bytes += b.size(); };
    for (auto _ : state) {
        viewer->remoteTools.terminalUnpackers.erase("a");  // each pass is a fresh stream
        for (const auto& m : messages) viewer->handleChannelMessage(m);
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * std::int64_t(frames.size()));
}
BENCHMARK(TermOutThroughDispatch);

}  // namespace
