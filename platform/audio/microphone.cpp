#include "platform/audio/microphone.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/simple.h>
#include <pulse/volume.h>

#include <vector>

#include "platform/audio/pulse_connection.h"

namespace kn::audio {

Result<InputState> defaultInput(bool monitorsCount) {
    Connection c;
    if (!c.ready()) return failure("no PulseAudio server answers");
    std::string name;
    auto* op = pa_context_get_server_info(
        c.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            if (info && info->default_source_name) *static_cast<std::string*>(data) = info->default_source_name;
        },
        &name);
    if (!c.wait(op) || name.empty()) return failure("No microphone available.");
    struct Found {
        std::optional<InputState> state;
        bool monitor = false;
    } found;
    op = pa_context_get_source_info_by_name(
        c.context(), name.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* data) {
            if (eol || !info) return;
            auto* f = static_cast<Found*>(data);
            InputState s;
            s.source = info->name ? info->name : "";
            s.description = info->description ? info->description : s.source;
            s.muted = info->mute != 0;
            if (info->volume.channels > 0)
                s.volume = static_cast<float>(pa_cvolume_avg(&info->volume)) / static_cast<float>(PA_VOLUME_NORM);
            f->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
            f->state = std::move(s);
        },
        &found);
    if (!c.wait(op) || !found.state || (found.monitor && !monitorsCount)) return failure("No microphone available.");
    return *found.state;
}

Result<void> MicrophoneCapture::start(Frames frames, const std::string& source) {
    if (running_.load()) return {};
    if (thread_.joinable()) thread_.join();
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(kFrameSamples * sizeof(std::int16_t));
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Kestrelon", PA_STREAM_RECORD, source.empty() ? nullptr : source.c_str(),
                                      "customer microphone", &spec, nullptr, &attr, &error);
    if (!stream) return failure(std::string("the microphone could not be opened: ") + pa_strerror(error));
    stopping_ = false;
    running_ = true;
    thread_ = std::thread([this, stream, frames = std::move(frames)] {
        std::vector<std::int16_t> frame(kFrameSamples);
        int error = 0;
        while (!stopping_.load()) {
            if (pa_simple_read(stream, frame.data(), frame.size() * sizeof(std::int16_t), &error) < 0) break;
            if (frames) frames(frame);
        }
        pa_simple_free(stream);
        running_ = false;
    });
    return {};
}

void MicrophoneCapture::stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace kn::audio
