#pragma once
// The program's own process: who it is, whether another process still runs, starting a helper that
// outlives this process, the termination signal turned into ordinary work, and the immediate end.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace kn::process {

using ProcessId = int;

ProcessId currentId();

// True when a process with the id exists and this process may signal it (a signal 0 succeeds).
bool exists(ProcessId id);

// The file this process runs from, symbolic links resolved.
Result<std::filesystem::path> executablePath();

// Starts the program with exactly these arguments (the program path is passed as argv[0]; no shell in
// between) as a process that this one never waits for: it is handed to the system's reaper at once, so
// it leaves no zombie behind, and it runs in a session of its own, so it keeps running after this
// process and its terminal end. It starts with standard input, output and error on /dev/null, every
// other descriptor closed (none of this process's files, sockets or pipes stay open in it), no signal
// blocked and every signal at its default action. Answers its process id; fails when the program is
// not an executable file or the system refuses a new process.
Result<ProcessId> spawnDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// From now on SIGTERM no longer ends this process: every SIGTERM calls the handler on the main queue.
// The signal handler itself only writes a byte into a pipe, which a watcher thread reads; ending the
// process is the handler's business. Interrupted system calls go on. Call early on the main thread; a
// later call replaces the handler (an empty one leaves SIGTERM without effect).
void onTerminationSignal(std::function<void()> handler);

// Ends the process at once with the status, without running destructors of static objects.
[[noreturn]] void exitNow(int status);

}  // namespace kn::process
