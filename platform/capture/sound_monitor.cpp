#include "platform/capture/sound_monitor.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <thread>
#include <utility>

namespace kn::capture {

namespace {

constexpr std::size_t kFramesPerBuffer = SoundBuffer::rate / 100;  // 10 ms

Error soundError(int code, const std::string& what) {
    return Error{"KestrelonSound", code, what + ": " + pa_strerror(code), 0};
}

}  // namespace

struct SoundMonitor::Impl {
    pa_simple* stream = nullptr;
    Handler handler;
    std::atomic<bool> stopping{false};
    std::thread reader;

    ~Impl() {
        if (stream) pa_simple_free(stream);
    }

    void run() {
        std::vector<std::int16_t> block(kFramesPerBuffer * SoundBuffer::channels);
        while (!stopping) {
            int code = 0;
            if (pa_simple_read(stream, block.data(), block.size() * sizeof(std::int16_t), &code) < 0) break;
            if (stopping) break;
            handler(SoundBuffer{block});
        }
    }
};

Result<std::unique_ptr<SoundMonitor>> SoundMonitor::open(Handler handler, std::optional<std::string> server) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = SoundBuffer::rate;
    spec.channels = SoundBuffer::channels;
    // Small fragments keep the sound close to the picture.
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(kFramesPerBuffer * SoundBuffer::channels * sizeof(std::int16_t));
    int code = 0;
    pa_simple* stream = pa_simple_new(server ? server->c_str() : nullptr, "Kestrelon", PA_STREAM_RECORD,
                                      "@DEFAULT_MONITOR@", "screen sound", &spec, nullptr, &attr, &code);
    if (!stream) return std::unexpected(soundError(code, "the sound server's output cannot be read"));
    auto impl = std::make_shared<Impl>();
    impl->stream = stream;
    impl->handler = std::move(handler);
    // The thread keeps the stream alive until it has left its last read.
    impl->reader = std::thread([impl] { impl->run(); });
    return std::unique_ptr<SoundMonitor>(new SoundMonitor(std::move(impl)));
}

SoundMonitor::SoundMonitor(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SoundMonitor::~SoundMonitor() { close(); }

void SoundMonitor::close() {
    auto impl = std::exchange(impl_, nullptr);
    if (!impl) return;
    // A read returns within one buffer, then the thread sees the flag.
    impl->stopping = true;
    if (!impl->reader.joinable()) return;
    if (impl->reader.get_id() == std::this_thread::get_id()) impl->reader.detach();
    else impl->reader.join();
}

}  // namespace kn::capture
