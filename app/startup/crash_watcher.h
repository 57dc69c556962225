#pragma once
// Opens the program again when its process ends without quitting: a crash or a forced end. A small
// shell process, started at launch, polls for this process; a marker file that exists only while the
// program runs tells it whether the end was a normal quit. A program that was itself opened again after
// a crash and ends within 30 seconds is not opened again, so a crash at start does not loop.
//
// Main thread only. Nothing of this runs in the login-window agent.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kn {

// Clears stale markers, makes this process's marker, and starts the watcher. Called once, from the
// launch work.
void startCrashWatcher();
// Removes this process's marker: the end that follows is a normal quit. Called from the last work
// before the end, which a stop by the system (SIGTERM at logout or from the service manager) takes too,
// so such a stop is no crash.
void stopCrashWatcher();

// The watcher's process id once it runs.
std::optional<int> crashWatcherProcessId();

// The folder of the markers: "Running" in the program's data folder.
std::filesystem::path crashMarkerFolder();

// Removes from the folder every item that is not the marker of a running process: what is left of a
// name after taking out every "running-" must be a decimal process id that fits 32 bits and whose
// process exists. Failures are ignored.
void clearStaleMarkers(const std::filesystem::path& folder);

// The text in single quotes for the shell, each single quote in it written as '\''.
std::string shellQuoted(std::string_view text);

// The watcher's script: wait until the process is gone (testing every 3 seconds); stop when the marker
// is gone; else remove it and, unless the process was itself opened after a crash and lived less than
// 30 seconds, wait 2 seconds and run the program again with "-openedAfterCrash YES".
std::string crashWatcherScript(int processId, const std::filesystem::path& marker, bool openedAfterCrash,
                               const std::filesystem::path& program);

}  // namespace kn
