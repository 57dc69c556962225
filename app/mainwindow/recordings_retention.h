#pragma once
// Old session recordings go to the trash: a minute after start and every six hours after that, the
// MP4 recordings in the videos folder's "Kestrelon" folder that are older than the days to keep. The
// days come from this computer's "recordingKeepDays" and the signed-in team's limit; while neither
// gives one, nothing is touched. Files go to the trash, never deleted.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"
#include "platform/paths/paths.h"

namespace kn {

using SystemTime = std::chrono::system_clock::time_point;

// This computer's days (0 or less: no limit) against the team's (none: no limit): the stricter one.
std::optional<std::int64_t> effectiveKeepDays(std::int64_t localDays, std::optional<std::int64_t> teamDays);

// Whether a file of the folder is a recording to remove: named "Kestrelon …" with the extension "mp4"
// in any case, a regular file, dated (created, else modified) before the cut-off and not written to
// within the last hour.
bool isOldRecording(const std::string& name, const std::optional<paths::FileDates>& dates, SystemTime now,
                    SystemTime cutoff);

struct TrashedRecordings {
    int moved = 0;
    int candidates = 0;
};
// Moves the folder's old recordings (its top level only, hidden files skipped) with `trash`, logs the
// count when there was any candidate, and says what it did. A folder that cannot be listed has none.
TrashedRecordings trashOldRecordings(const std::filesystem::path& folder, std::int64_t days, SystemTime now,
                                     const std::function<bool(const std::filesystem::path&)>& trash);

class RecordingCleanup {
public:
    struct Services {
        std::function<std::filesystem::path()> folder;       // the recordings folder
        std::function<std::optional<std::int64_t>()> keepDays;  // read on the main thread at each run
        std::function<bool(const std::filesystem::path&)> trash;
    };
    static constexpr auto kFirstRun = std::chrono::seconds(60);
    static constexpr auto kInterval = std::chrono::hours(6);

    // Starts the runs once per process; a second call does nothing.
    static void start(Services services);
    // One run: decides on the main thread, moves the files on a queue of its own.
    static void runOnce(const Services& services);
    // Forgets the process's runs (tests only).
    static void stopForTests();
};

}  // namespace kn
