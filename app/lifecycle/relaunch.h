#pragma once
// Starting the application again once this process has ended (after an update, a capture or
// connection failure, or the Restart button), the check of the program on disk against the running
// build, and the start line that says how this process was started.
//
// The build on disk is read from the build-info file beside the program (written at build time);
// only build numbers are compared: there is no code signature to check on this system.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/lifecycle/app_hooks.h"
#include "platform/base/error.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

// The build-info file's name, beside the program.
inline constexpr const char* kBuildInfoFileName = "kestrelon-build-info.json";

struct BuildInfo {
    std::optional<std::string> version;  // "version" when a string
    std::optional<std::string> build;    // "build" when a string
};
// Reads the file again on every call; none when it is missing or not a JSON object.
std::optional<BuildInfo> readBuildInfo(const std::filesystem::path& file);
// The build text as a decimal number; 0 when it is not one.
std::int64_t buildNumber(const std::optional<std::string>& build);

// The waiting script: polls every 0.2 s whether the process $1 still exists, gives up silently after
// 600 polls, then runs the program and arguments that follow. Values reach it only as arguments.
extern const char* const kRelaunchScript;

// The new process's arguments: this process's arguments (program path excluded) without documents and
// links, without the start-only pairs "-launchedAtLogin" and "-openedAfterCrash", and without the pairs
// given anew, followed by the added arguments and "-startedBy" with the reason.
std::vector<std::string> relaunchArguments(const std::vector<std::string>& current, const std::string& reason,
                                           const std::vector<std::string>& added);

class Relauncher {
public:
    struct Environment {
        std::filesystem::path program;        // the program to start again
        std::vector<std::string> arguments;   // this process's arguments without the program path
        pid_t pid = 0;                        // this process
        std::function<Result<pid_t>(const std::string&, const std::vector<std::string>&)> start;
        std::function<void()> requestTerminate;  // the ordinary request to quit
    };

    explicit Relauncher(Environment environment) : env_(std::move(environment)) {}

    // Starts the waiting script; when it started, queues the request to quit on the main queue.
    // When it did not, logs why, and the quit reason goes back to userQuit (nothing quits).
    bool relaunchAfterExit(const std::string& reason, const std::vector<std::string>& arguments);
    void restartAfterCaptureFailure();
    void restartAfterConnectionFailure();

private:
    Environment env_;
};

// The 30-second check of the program on disk.
class AppOnDisk {
public:
    static constexpr dispatch::Duration kInterval = std::chrono::seconds(30);
    static constexpr dispatch::Duration kSettle = std::chrono::seconds(20);

    AppOnDisk(std::filesystem::path buildInfoFile, std::int64_t runningBuild, Relauncher& relauncher, AppHooks& hooks);
    ~AppOnDisk();

    std::int64_t runningBuild() const { return runningBuild_; }
    // Makes the repeating timer when there is none and the running build is at least 1.
    void startTimer(std::function<bool()> notBusy);
    bool timerRunning() const { return timer_.isRunning(); }
    // One check. The predicate answers true when no session is busy; main thread.
    void check(std::function<bool()> notBusy);

private:
    std::filesystem::path file_;
    std::int64_t runningBuild_;
    Relauncher& relauncher_;
    AppHooks& hooks_;
    std::shared_ptr<dispatch::Queue> queue_;
    dispatch::RepeatingTimer timer_;
    std::optional<dispatch::TimePoint> newerBuildSeenAt_;
    bool running_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What the window system says about this login session, when it says anything.
struct WindowSession {
    std::optional<bool> onConsole;
    int onlineDisplays = 0;
    int activeDisplays = 0;
    std::uint32_t mainDisplay = 0;
    std::optional<bool> locked;
};
std::string sessionStateText(const std::optional<WindowSession>& session);

// How this process was started, and the start line.
class StartRecord {
public:
    struct Facts {
        BuildInfo running;
        bool launchedAtLogin = false;
        std::string userName;
        std::string sessionState;
    };
    // Remembers the moment and the session, updates "lastStartedBuild" and logs the start line.
    void record(UserDefaults& defaults, const Facts& facts);
    std::string howStarted(const UserDefaults& defaults) const;
    std::string sinceStartText(const std::string& sessionNow, const UserDefaults& defaults) const;

private:
    dispatch::TimePoint startedAt_{};
    std::string sessionAtStart_;
    std::optional<std::string> previousBuild_;
    bool launchedAtLogin_ = false;
};

}  // namespace kn
