#include "platform/audio/output_mute.h"

#include <pulse/introspect.h>

#include <fstream>
#include <functional>
#include <optional>

#include "platform/audio/pulse_connection.h"
#include "platform/log/log.h"

namespace kn::audio {

namespace {

Result<SinkState> sinkState(Connection& c, const std::string& name) {
    struct Found {
        std::optional<SinkState> state;
    } found;
    auto* op = pa_context_get_sink_info_by_name(
        c.context(), name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            if (eol || !info) return;
            static_cast<Found*>(data)->state = SinkState{info->name, info->mute != 0};
        },
        &found);
    if (!c.wait(op) || !found.state) return failure("the sound output " + name + " is not there");
    return *found.state;
}

struct Record {
    std::string sink;
    bool muted;
};

std::optional<Record> readRecord(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string sink, muted;
    if (!std::getline(in, sink) || !std::getline(in, muted) || sink.empty() || sink.size() > 1024) return std::nullopt;
    return Record{sink, muted == "1"};
}

}  // namespace

Result<SinkState> defaultSink() {
    Connection c;
    if (!c.ready()) return failure("no PulseAudio server answers");
    std::string name;
    auto* op = pa_context_get_server_info(
        c.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            if (info && info->default_sink_name) *static_cast<std::string*>(data) = info->default_sink_name;
        },
        &name);
    if (!c.wait(op) || name.empty()) return failure("PulseAudio names no default output");
    return sinkState(c, name);
}

namespace {
Result<void> setMuted(Connection& c, const std::string& sink, bool muted) {
    struct Outcome {
        bool ok = false;
    } outcome;
    auto* op = pa_context_set_sink_mute_by_name(
        c.context(), sink.c_str(), muted ? 1 : 0,
        [](pa_context*, int success, void* data) { static_cast<Outcome*>(data)->ok = success != 0; }, &outcome);
    if (!c.wait(op) || !outcome.ok)
        return failure("the sound output " + sink + " could not be " + (muted ? "muted" : "unmuted"));
    return {};
}
}  // namespace

Result<void> setSinkMuted(const std::string& sink, bool muted) {
    Connection c;
    if (!c.ready()) return failure("no PulseAudio server answers");
    return setMuted(c, sink, muted);
}

Result<void> muteOutput(const std::filesystem::path& record) {
    // A record left by a process that ended while it muted: its state comes first.
    if (std::filesystem::exists(record)) (void)restoreOutput(record);
    auto sink = defaultSink();
    if (!sink) return std::unexpected(sink.error());
    std::error_code ec;
    std::filesystem::create_directories(record.parent_path(), ec);
    {
        std::ofstream out(record, std::ios::trunc);
        out << sink->sink << '\n' << (sink->muted ? "1" : "0") << '\n';
        if (!out) return failure("the sound output's state could not be kept");
    }
    return setSinkMuted(sink->sink, true);
}

Result<void> restoreOutput(const std::filesystem::path& record) {
    auto saved = readRecord(record);
    std::error_code ec;
    if (!saved) {
        std::filesystem::remove(record, ec);
        return {};
    }
    Connection c;
    // Kept while no server answers, so that a later start can still give the state back.
    if (!c.ready()) return failure("no PulseAudio server answers");
    if (!sinkState(c, saved->sink)) {
        // The output is gone: nothing is left to give back.
        std::filesystem::remove(record, ec);
        return {};
    }
    auto done = setMuted(c, saved->sink, saved->muted);
    if (done) std::filesystem::remove(record, ec);
    else log::write("audio", "the sound output's former state could not be given back (" + done.error().message + ")");
    return done;
}

}  // namespace kn::audio
