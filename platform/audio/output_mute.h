#pragma once
// The sound output of this computer through PulseAudio: whether the default sink is muted, muting it,
// and a mute that remembers the former state in a file, so that it is given back even when the
// process was killed while the mute held.

#include <filesystem>
#include <string>

#include "platform/base/error.h"

namespace kn::audio {

struct SinkState {
    std::string sink;  // the sink's name
    bool muted = false;
};

// The default sink and whether it is muted; an error without a PulseAudio server.
Result<SinkState> defaultSink();
Result<void> setSinkMuted(const std::string& sink, bool muted);

// Mutes the default sink and writes its former state to the record file (first: an older record from a
// process that ended during its mute is given back before).
Result<void> muteOutput(const std::filesystem::path& record);
// Gives the sink named in the record its former state and removes the record; nothing without one.
Result<void> restoreOutput(const std::filesystem::path& record);

}  // namespace kn::audio
