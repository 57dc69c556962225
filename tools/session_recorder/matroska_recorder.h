#pragma once
// The session recorder on this computer: a Matroska file with the picture as H.264 (x264) and the
// sound as Opus. The file is written as it goes, every packet flushed, so that it stays readable when
// the program dies in the middle. The stream's size is fixed by the first picture; later pictures of
// another size are scaled to it. Encoding runs on the recorder's own serial queue.

#include <filesystem>
#include <memory>
#include <string>

#include "tools/session_recorder/session_recorder.h"

namespace kn::tools {

struct MatroskaSettings {
    std::filesystem::path folder;          // where recordings go
    std::string preset = "veryfast";       // x264's preset
    int crf = 23;
};

// A recorder that writes into the folder; nothing is opened before start().
std::shared_ptr<SessionRecorder> makeMatroskaRecorder(MatroskaSettings settings);

// The file name for a session's title: characters that do not belong in a file name become "-", and the
// date and time are added ("Ann on office 2026-01-01 10-00-00.mkv").
std::string recordingFileName(const std::string& title, std::chrono::system_clock::time_point when);

}  // namespace kn::tools
