#pragma once
// The ready-made actions a technician can ask of this computer ("task-run"), answered like a script run:
// "script-refused", or "script-start", "script-out" lines and one "script-exit".

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

// What a task needs of the session that asked for it. The host session will implement it; tests give
// their own.
class TaskSession {
public:
    virtual ~TaskSession() = default;
    // Sends one control message; a session that has ended drops it.
    virtual void sendControl(Json message) = 0;
    // Control allowed, not view-only, not a files session.
    virtual bool canControlOutsideFiles() const = 0;
    // The session's permission to restart this computer.
    virtual bool mayRestart() const = 0;
    virtual std::string technicianName() const = 0;
    virtual std::string sessionID() const = 0;
    // Adds the text to the note of the session's log entry, once.
    virtual void addToNote(const std::string& text) = 0;
};

// What the tasks need of the rest of the host; an empty slot makes its task end as failed.
struct TaskServices {
    std::function<void(const std::string& title, const std::string& body)> notify;
    std::function<void(const std::string& text, const std::string& technician,
                       const std::optional<std::string>& unlockPassword, bool userUnlock)>
        lockWithMessage;
    std::function<void()> endScreenLock;
    std::function<void()> lockScreenNow;
    // "sleep", "restart", "shutdown" or "logout"; answers why it failed.
    std::function<std::expected<void, std::string>(const std::string& kind)> sessionAction;
    std::function<void(const std::string& text, const std::string& technician)> showMessage;
    // The request to watch the technician's screen from here: "id", "token", "fullScreen", "present".
    std::function<void(const Json& userInfo)> switchSides;
    std::function<bool()> isLoginWindowAgent;
    // A technician's update: progress lines, then one end.
    std::function<void(const std::string& sessionID, bool force, std::function<void(const std::string&)> line,
                       std::function<void(const std::string& text, int code, bool waiting)> end)>
        technicianUpdate;
    // The user's home folder (no trailing slash) and the XDG trash folder.
    std::string home;
    std::string trash;
    // "open" and "quit": carried out elsewhere, each ends with its text and code.
    std::function<void(const std::string& app, std::function<void(std::string, int)> end)> openApp;
    std::function<void(const std::string& app, bool force, std::function<void(std::string, int)> end)> quitApp;
};

namespace HostTasks {

// The services this computer offers by itself: the home and trash folders, opening and quitting
// applications on the X display, and the session actions through logind. The rest stay empty for the
// host controller to fill.
TaskServices standardServices();

using TimePoint = dispatch::TimePoint;

// Output is sent in "script-out" messages of whole lines up to this many bytes.
inline constexpr std::size_t kOutputChunk = 12000;
// At most this many found files are listed.
inline constexpr std::size_t kListedFiles = 500;

const std::set<std::string>& kinds();
std::string displayName(const std::string& kind, const std::string& subject, bool force);

// Handles one "task-run" on the main queue.
void run(const Json& message, std::shared_ptr<TaskSession> session, TaskServices& services);
void finish(const std::string& text, int code, bool waiting, TaskSession& session, const std::string& id,
            TimePoint start);
void sendLine(const std::string& text, TaskSession& session, const std::string& id);
// Runs the tool off the main thread; the completion runs on the main queue.
void runTool(const std::string& program, std::vector<std::string> arguments, bool mergeErrors,
             std::function<void(int status, std::string output)> completion);

// "find": the tool's arguments, the search, and its output turned into report lines.
std::vector<std::string> findArguments(const std::string& home, const std::string& text, bool contents);
void findFiles(const std::string& text, bool contents, const std::string& home,
               std::function<void(std::string text, int code)> completion);
std::string reportFoundFiles(const std::string& output, const std::string& home);
std::string reportLine(const Json& object);

// The text without white space and line breaks at either end.
std::string trimmed(const std::string& text);

// "trash": empties the XDG trash folder (its files and their info records).
std::expected<void, std::string> emptyTrash(const std::string& trash);

}  // namespace HostTasks

}  // namespace kn
