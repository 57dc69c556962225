// A host session's hot paths against a plain peer: the envelope of a 16 KiB control message against a
// plain JSON dump of it; terminal stream frames against zstd's own streaming compressor at level 3; and
// inbound routing through the input ordering against handing the same messages straight to a handler.

#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "host/session/host_session.h"
#include "platform/compress/compress.h"
#include "platform/crypto/base64.h"
#include "platform/dispatch/dispatch.h"

namespace {

struct NoOpOwner : kn::HostSessionOwner {
    void sendSignal(const kn::SignalMessage&) override {}
    void handleControlMessage(const kn::Json& message, kn::HostSession&) override { benchmark::DoNotOptimize(&message); }
};

kn::Json controlMessage(std::size_t size) {
    std::mt19937 rng(7);
    const char* words[] = {"Documents", "Desktop", "report", "invoice", "photo", "backup", "notes", "build"};
    kn::Json m = {{"t", "file-list"}, {"path", "/home/ada/Documents"}, {"files", kn::Json::array()}};
    while (m.dump().size() < size)
        m["files"].push_back({{"n", std::string(words[rng() % 8]) + "-" + std::to_string(rng() % 1000) + ".txt"},
                              {"s", rng() % 100000}});
    return m;
}

std::shared_ptr<kn::HostSession> session(std::shared_ptr<NoOpOwner> owner) {
    return kn::HostSession::make("bench-session", kn::HostSession::Mode::screen, true, owner);
}

// The envelope of a 16 KiB message for a viewer that reads deflated JSON; bytes are the JSON text's.
void SendControlEnvelope16K(benchmark::State& state) {
    auto owner = std::make_shared<NoOpOwner>();
    auto s = session(owner);
    s->readsDeflate = true;
    auto message = controlMessage(16384);
    for (auto _ : state) benchmark::DoNotOptimize(s->envelope(message));
    state.SetBytesProcessed(state.iterations() * message.dump().size());
}
BENCHMARK(SendControlEnvelope16K);

void PlainJsonDump16K(benchmark::State& state) {
    auto message = controlMessage(16384);
    for (auto _ : state) benchmark::DoNotOptimize(message.dump());
    state.SetBytesProcessed(state.iterations() * message.dump().size());
}
BENCHMARK(PlainJsonDump16K);

// Terminal output as a shell prints it: lines of text that repeat in part.
std::vector<std::string> terminalChunks() {
    std::mt19937 rng(3);
    std::vector<std::string> chunks;
    for (int i = 0; i < 64; ++i) {
        std::string chunk;
        while (chunk.size() < 2048)
            chunk += "drwxr-xr-x  " + std::to_string(rng() % 9) + " ada staff  " + std::to_string(rng() % 100000) +
                     " Dec 17 01:" + std::to_string(rng() % 60) + " folder-" + std::to_string(rng() % 500) + "\r\n";
        chunks.push_back(chunk);
    }
    return chunks;
}

void TerminalStreamFrames(benchmark::State& state) {
    auto owner = std::make_shared<NoOpOwner>();
    auto s = session(owner);
    s->readsTermStream = true;
    std::vector<kn::Json> messages;
    std::size_t bytes = 0;
    for (auto& c : terminalChunks()) {
        messages.push_back({{"t", "term-out"}, {"tid", "t1"},
                            {"d", kn::crypto::base64Encode({reinterpret_cast<const std::uint8_t*>(c.data()), c.size()})}});
        bytes += c.size();
    }
    for (auto _ : state)
        for (auto& m : messages) benchmark::DoNotOptimize(s->envelope(m));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(TerminalStreamFrames);

void ZstdStreamingLevel3(benchmark::State& state) {
    auto chunks = terminalChunks();
    std::size_t bytes = 0;
    for (auto& c : chunks) bytes += c.size();
    kn::compress::ZstdCompressStream zstd(3, 18);
    for (auto _ : state)
        for (auto& c : chunks)
            benchmark::DoNotOptimize(zstd.compress({reinterpret_cast<const std::uint8_t*>(c.data()), c.size()},
                                                   kn::compress::Flush::sync));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(ZstdStreamingLevel3);

// Numbered key presses through routing and ordering on the input queue; items are messages.
void InboundRoutingWithOrdering(benchmark::State& state) {
    kn::dispatch::ManualClock clock;
    auto owner = std::make_shared<NoOpOwner>();
    auto s = session(owner);
    std::vector<kn::webrtc::DataBuffer> buffers;
    for (int q = 1; q <= 256; ++q) buffers.push_back({kn::Json{{"t", "key"}, {"k", "a"}, {"q", q}}.dump(), false});
    for (auto _ : state) {
        for (auto& b : buffers) s->receive("input", b);
        clock.runUntilIdle();
    }
    state.SetItemsProcessed(state.iterations() * buffers.size());
}
BENCHMARK(InboundRoutingWithOrdering);

void StraightToHandler(benchmark::State& state) {
    auto owner = std::make_shared<NoOpOwner>();
    auto s = session(owner);
    std::vector<kn::webrtc::DataBuffer> buffers;
    for (int q = 1; q <= 256; ++q) buffers.push_back({kn::Json{{"t", "key"}, {"k", "a"}, {"q", q}}.dump(), false});
    for (auto _ : state)
        for (auto& b : buffers) owner->handleControlMessage(kn::Json::parse(b.data), *s);
    state.SetItemsProcessed(state.iterations() * buffers.size());
}
BENCHMARK(StraightToHandler);

}  // namespace
