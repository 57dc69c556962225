#include "host/tasks/host_tasks.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "host/input/message_keys.h"
#include "platform/crypto/base64.h"
#include "platform/log/log.h"
#include "platform/notify/notification_center.h"
#include "host/tasks/applications.h"
#include "platform/power/session_actions.h"
#include "platform/process/run_tool.h"

namespace kn::HostTasks {

namespace {

// The request leaves the kinds that need the permission to restart, in one place.
const std::set<std::string> kRestartKinds{"sleep", "restart", "shutdown", "logout"};
const char* const kCannotLock = "The screen cannot be locked on this computer.";
const std::set<std::string> kQuietKinds{"message", "lock", "update"};


void sendRefusal(TaskSession& session, const std::string& id, const char* reason) {
    session.sendControl(Json{{"t", "script-refused"}, {"id", id}, {"reason", reason}});
}

void sendOut(TaskSession& session, const std::string& id, const std::string& text) {
    crypto::ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    session.sendControl(Json{{"t", "script-out"}, {"id", id}, {"d", crypto::base64Encode(bytes)}});
}

}  // namespace

const std::set<std::string>& kinds() {
    static const std::set<std::string> all{"open",   "quit",     "message", "lock",   "unlock", "lockNow", "sleep",
                                           "restart", "shutdown", "logout",  "trash", "find",   "present", "update"};
    return all;
}

std::string displayName(const std::string& kind, const std::string& subject, bool force) {
    static const std::map<std::string, std::string> fixed{
        {"message", "Message"},     {"lock", "Lock Screen with Message"}, {"unlock", "Unlock Screen"},
        {"lockNow", "Lock Screen"}, {"sleep", "Sleep"},                   {"restart", "Restart"},
        {"shutdown", "Shut Down"},  {"logout", "Log Out"},                {"trash", "Empty Trash"},
        {"present", "Show My Screen"}, {"update", "Update Kestrelon"}};
    if (kind == "open") return "Open \u201C" + subject + "\u201D";
    if (kind == "quit") return std::string(force ? "Force Quit" : "Quit") + " \u201C" + subject + "\u201D";
    if (kind == "find") return "Find \u201C" + subject + "\u201D";
    auto it = fixed.find(kind);
    return it == fixed.end() ? kind : it->second;
}

void sendLine(const std::string& text, TaskSession& session, const std::string& id) {
    sendOut(session, id, text + "\n");
}

void finish(const std::string& text, int code, bool waiting, TaskSession& session, const std::string& id,
            TimePoint start) {
    if (!text.empty()) {
        std::string buffer;
        std::size_t from = 0;
        for (;;) {
            std::size_t end = text.find('\n', from);
            std::string piece = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
            if (!buffer.empty() && buffer.size() + piece.size() >= kOutputChunk + 1) {
                sendOut(session, id, buffer);
                buffer.clear();
            }
            buffer += piece;
            buffer += '\n';
            if (end == std::string::npos) break;
            from = end + 1;
        }
        if (!buffer.empty()) sendOut(session, id, buffer);
    }
    Json exit{{"t", "script-exit"}, {"id", id}, {"code", code},
              {"seconds", std::chrono::duration<double>(dispatch::now() - start).count()}};
    if (waiting) exit["waiting"] = true;
    session.sendControl(std::move(exit));
}

void runTool(const std::string& program, std::vector<std::string> arguments, bool mergeErrors,
             std::function<void(int status, std::string output)> completion) {
    std::thread([program, arguments = std::move(arguments), mergeErrors, completion = std::move(completion)]() mutable {
        auto result = process::runTool(program, arguments, mergeErrors);
        std::string output = trimmed(result.output);
        dispatch::mainQueue().async([completion = std::move(completion), status = result.status,
                                     output = std::move(output)]() mutable { completion(status, std::move(output)); });
    }).detach();
}

void run(const Json& message, std::shared_ptr<TaskSession> session, TaskServices& services) {
    if (!message.is_object() || message.empty()) return;
    auto id = keys::string(message, "id");
    auto kind = keys::string(message, "kind");
    if (!id || !kind) return;
    if (!kinds().contains(*kind)) return sendRefusal(*session, *id, "unknown");
    if (!session->canControlOutsideFiles()) return sendRefusal(*session, *id, "control");
    if (kRestartKinds.contains(*kind) && !session->mayRestart()) {
        log::line("Kestrelon host: task " + *kind + " refused \u2013 restarting is off in the session's permissions");
        return sendRefusal(*session, *id, "restart");
    }
    session->sendControl(Json{{"t", "script-start"}, {"id", *id}});
    TimePoint start = dispatch::now();
    std::string technician = session->technicianName();
    std::string app = trimmed(keys::string(message, "app").value_or(""));
    std::string text = keys::string(message, "text").value_or("");
    bool force = keys::boolean(message, "force").value_or(false);
    std::string name = displayName(*kind, *kind == "find" ? text : app, force);
    session->addToNote("Task \u201C" + name + "\u201D (technician)");
    if (!kQuietKinds.contains(*kind) && services.notify) services.notify(technician + " runs a task", name);
    log::line("Kestrelon host: task " + *kind + " (" + app + ") for the technician");

    auto end = [session, id = *id, start](std::string out, int code) { finish(out, code, false, *session, id, start); };
    const std::string& k = *kind;
    if (k == "message") {
        if (services.showMessage) services.showMessage(text, technician);
        end("Shown.", 0);
    } else if (k == "lock") {
        // Without a curtain and a blocker nothing would lock: the technician hears so, not "Locked.".
        if (!services.lockWithMessage) return end(kCannotLock, 1);
        services.lockWithMessage(text, technician, keys::string(message, "unlockPassword"),
                                 keys::boolean(message, "userUnlock").value_or(true));
        end("Locked.", 0);
    } else if (k == "unlock") {
        if (services.endScreenLock) services.endScreenLock();
        end("Unlocked.", 0);
    } else if (k == "lockNow") {
        if (!services.lockScreenNow) return end(kCannotLock, 1);
        services.lockScreenNow();
        end("Locked.", 0);
    } else if (kRestartKinds.contains(k)) {
        // The answer goes out before this computer acts.
        end(name, 0);
        dispatch::mainQueue().asyncAfter(std::chrono::seconds(1), [action = services.sessionAction, kind = k] {
            auto done = action ? action(kind) : std::unexpected(std::string("no session manager answers"));
            if (!done) log::line("Kestrelon host: task " + kind + " failed: " + done.error());
        });
    } else if (k == "trash") {
        auto emptied = emptyTrash(services.trash);
        if (emptied) end("Emptied.", 0);
        else end("The Trash couldn't be emptied.", 1);
    } else if (k == "present") {
        auto host = keys::string(message, "host");
        auto token = keys::string(message, "token");
        if (!host || !token || host->empty() || token->empty()) return end("Nothing to show.", 2);
        if (services.isLoginWindowAgent && services.isLoginWindowAgent())
            return end("Nobody is signed in on this computer.", 1);
        if (services.switchSides)
            services.switchSides(Json{{"id", *host}, {"token", *token},
                                      {"fullScreen", keys::boolean(message, "fullScreen").value_or(true)},
                                      {"present", true}});
        end("Showing the screen of " + technician + ".", 0);
    } else if (k == "update") {
        if (!services.technicianUpdate) return end("Updates are not available on this system.", 1);
        auto ended = std::make_shared<bool>(false);
        services.technicianUpdate(
            session->sessionID(), force,
            [session, id = *id, ended](const std::string& line) {
                if (!*ended) sendLine(line, *session, id);
            },
            [session, id = *id, start, ended](const std::string& out, int code, bool waiting) {
                if (*ended) return;
                *ended = true;
                finish(out, code, waiting, *session, id, start);
            });
    } else if (k == "find") {
        findFiles(text, force, services.home, end);
    } else if (k == "open") {
        if (app.empty()) return end("No app given.", 2);
        if (!services.openApp) return end("\u201C" + app + "\u201D isn't on this computer.", 1);
        services.openApp(app, end);
    } else if (k == "quit") {
        if (!services.quitApp) return end("\u201C" + app + "\u201D isn't running.", 1);
        services.quitApp(app, force, end);
    }
}

TaskServices standardServices() {
    TaskServices services;
    const char* home = std::getenv("HOME");
    services.home = home ? home : "";
    while (services.home.size() > 1 && services.home.ends_with("/")) services.home.pop_back();
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    services.trash = dataHome && *dataHome ? std::string(dataHome) + "/Trash"
                                           : (services.home.empty() ? "" : services.home + "/.local/share/Trash");
    services.openApp = [](const std::string& app, std::function<void(std::string, int)> end) { openApp(app, std::move(end)); };
    services.quitApp = [](const std::string& app, bool force, std::function<void(std::string, int)> end) {
        quitApp(app, force, std::move(end));
    };
    services.sessionAction = [](const std::string& kind) { return power::requestSessionAction(kind); };
    services.lockScreenNow = [] {
        if (auto locked = power::lockSession(); !locked)
            log::line("Kestrelon host: the screen could not be locked (" + locked.error() + ")");
    };
    // The application opens the viewer on the technician's computer when it hears of this.
    services.switchSides = [](const Json& userInfo) { NotificationCenter::shared().post("KestrelonSwitchSides", userInfo); };
    return services;
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\v\f";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::expected<void, std::string> emptyTrash(const std::string& trash) {
    namespace fs = std::filesystem;
    if (trash.empty()) return std::unexpected(std::string("no trash folder"));
    std::error_code ec;
    bool failed = false;
    for (const char* part : {"files", "info", "expunged"}) {
        fs::path folder = fs::path(trash) / part;
        if (!fs::exists(folder, ec)) continue;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            std::error_code remove;
            fs::remove_all(entry.path(), remove);
            if (remove) failed = true;
        }
        if (ec) failed = true;
    }
    std::error_code sizes;
    fs::remove(fs::path(trash) / "directorysizes", sizes);
    if (failed) return std::unexpected(std::string("some items could not be removed"));
    return {};
}

}  // namespace kn::HostTasks
