// "term-out" streams: the viewer's whole path (the dispatch table, the field checks and the terminal's
// listener) against unpacking the same frames alone, on 200 frames of shell-like output.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "connect/terminal_compression.h"
#include "viewer/viewer_fakes.h"
#include "viewer/viewer_messages.h"

namespace {

using namespace kn;

std::vector<connect::TerminalFrame> frames() {
    static const std::vector<connect::TerminalFrame> made = [] {
        connect::TerminalPacker packer;
        std::vector<connect::TerminalFrame> out;
        for (int i = 0; i < 200; ++i) {
            std::string chunk;
            for (int line = 0; line < 20; ++line)
                chunk += "-rw-r--r--  1 ann  staff  " + std::to_string(1000 + i * 20 + line) + " Dec 17 19:" +
                         std::to_string(10 + line) + " report-" + std::to_string(i) + "-" + std::to_string(line) + ".txt\r\n";
            out.push_back(*packer.pack(compress::ByteView(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size())));
        }
        return out;
    }();
    return made;
}

std::shared_ptr<ViewerController> makeViewer(fakes::Everything& fx, UserDefaults& defaults) {
    auto v = ViewerController::make("123456789", TechnicianProfile{.name = "Ann", .company = {}, .phone = {}, .email = {}, .web = {}, .avatar = {}},
                                    ViewerController::Mode::screen, std::nullopt, fx.services(), defaults);
    v->services.otherMessages = std::make_shared<ViewerMessages>();
    v->setPhase({ViewerController::Phase::Kind::connected});
    return v;
}

void BM_TermOutThroughTheViewer(benchmark::State& state) {
    const auto home = std::filesystem::temp_directory_path() / ("kn-term-bench-" + std::to_string(::getpid()));
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    fakes::Everything fx;
    UserDefaults defaults(home / "defaults.json", home / "managed");
    auto v = makeViewer(fx, defaults);
    std::size_t shown = 0;
    v->remoteTools.terminalOutputs["a"] = [&](const std::string& bytes) { shown += bytes.size(); };
    std::vector<Json> messages;
    std::uint32_t seq = 0;
    for (const auto& f : frames())
        messages.push_back(Json{{"t", "term-out"}, {"tid", "a"}, {"z", Json::binary(f.frame)}, {"seq", seq++}, {"starts", f.starts}});
    for (auto _ : state) {
        v->remoteTools.terminalUnpackers.clear();
        v->remoteTools.terminalsOutOfStep.clear();
        for (const auto& m : messages) v->handleChannelMessage(m);
    }
    benchmark::DoNotOptimize(shown);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_TermOutThroughTheViewer)->Unit(benchmark::kMicrosecond);

void BM_TermOutUnpackAlone(benchmark::State& state) {
    const auto& made = frames();
    std::size_t shown = 0;
    for (auto _ : state) {
        connect::TerminalUnpacker unpacker;
        std::uint32_t seq = 0;
        for (const auto& f : made) {
            auto bytes = unpacker.unpack(compress::ByteView(f.frame.data(), f.frame.size()), seq++, f.starts);
            if (bytes) shown += bytes->size();
        }
    }
    benchmark::DoNotOptimize(shown);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(made.size()));
}
BENCHMARK(BM_TermOutUnpackAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
