#include "host/dispatch/controller_shells.h"

#include <algorithm>
#include <filesystem>

#include "host/controller/host_controller.h"
#include "platform/paths/paths.h"

namespace kn {

namespace {

std::shared_ptr<ControlledSession> controllerSession(HostController& c, const std::string& id) {
    for (auto& s : c.sessions)
        if (s->id == id) return s;
    return nullptr;
}

// Takes the shell out of the session's own list in the controller, whatever key it has there.
void forget(ControlledSession& session, const std::shared_ptr<HostTerminal>& terminal) {
    std::erase_if(session.terminals, [&](auto& entry) { return entry.second == terminal; });
}

std::shared_ptr<HostTerminal> terminalOf(const std::shared_ptr<HostShell>& shell) {
    auto* own = dynamic_cast<ControllerShell*>(shell.get());
    return own ? own->terminal() : nullptr;
}

}  // namespace

void ControllerShell::close() {
    if (auto* c = HostController::current())
        if (auto s = controllerSession(*c, terminal_->ownerID)) forget(*s, terminal_);
    terminal_->close();
}

void ControllerShell::addGuest(const std::string& sessionID, const std::string& key, const std::string& name, int cols,
                               int rows) {
    auto* c = HostController::current();
    auto s = c ? controllerSession(*c, sessionID) : nullptr;
    if (!s) return;
    // The guest's output path is the one an owner gets, tagged with the guest's own key; a guest's
    // "term-exit" takes the shell out of its list only.
    terminal_->addGuest(sessionID, {name, c->terminalOutput(s, key, terminal_), cols, rows});
    s->terminals[key] = terminal_;
    terminal_->resetOnNextOutput();
}

bool ControllerShell::removeGuest(const std::string& sessionID) {
    if (auto* c = HostController::current())
        if (auto s = controllerSession(*c, sessionID)) forget(*s, terminal_);
    return terminal_->removeGuest(sessionID);
}

HostShell::Resumed ControllerShell::resume(std::optional<std::int64_t> position) {
    terminal_->resetOnNextOutput();
    return {.restarted = true, .lost = position.value_or(0) > 0};
}

std::string ControllerShell::currentDirectory() {
    const int pid = terminal_->shellPID();
    if (pid <= 0) return {};
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", error);
    return error ? std::string() : path.string();
}

TerminalMessages::Parts controllerTerminalParts() {
    TerminalMessages::Parts parts;
    parts.openShell = [](ControlledSession& session, const std::string& key, int cols, int rows,
                         int number) -> std::shared_ptr<HostShell> {
        auto* c = HostController::current();
        auto s = c ? controllerSession(*c, session.id) : nullptr;
        if (!s) return nullptr;
        // Until the shell is the session's, what it says at once (a failed start) goes straight out.
        std::weak_ptr<ControlledSession> weak = s;
        auto t = HostTerminal::open(s->id, s->technician.displayName(), number, cols, rows, [weak, key](Json message) {
            message["tid"] = key;
            if (auto live = weak.lock()) live->sendControl(message);
        });
        t->setReceiver(c->terminalOutput(s, key, t));
        if (auto old = s->terminals.find(key); old != s->terminals.end() && old->second != t) old->second->close();
        s->terminals[key] = t;
        return std::make_shared<ControllerShell>(t);
    };
    parts.offeredShells = [](const ControlledSession& session) {
        std::vector<std::shared_ptr<HostShell>> offered;
        auto* c = HostController::current();
        if (!c || !HostController::terminalEligible(session)) return offered;
        for (auto& t : c->allTerminals())
            if (t->ownerID != session.id && !t->hasGuest(session.id)) offered.push_back(std::make_shared<ControllerShell>(t));
        return offered;
    };
    parts.isParked = [](const std::shared_ptr<HostShell>& shell) {
        auto* c = HostController::current();
        auto t = terminalOf(shell);
        if (!c || !t) return false;
        for (auto& [key, group] : c->parkedTerminals)
            for (auto& [tid, parked] : group.terminals)
                if (parked == t) return true;
        return false;
    };
    parts.takeParkedTerminal = [](const std::shared_ptr<HostShell>& shell, ControlledSession& session,
                                  const std::string& key) {
        auto* c = HostController::current();
        auto t = terminalOf(shell);
        auto s = c ? controllerSession(*c, session.id) : nullptr;
        if (t && s) c->takeParkedTerminal(t, s, key);
    };
    parts.sendTerminalList = [](ControlledSession&) {
        if (auto* c = HostController::current()) c->sendTerminalList();
    };
    parts.handedBack = [](const ControlledSession& session, const std::string& key) -> std::shared_ptr<HostShell> {
        auto it = session.terminals.find(key);
        if (it == session.terminals.end() || !it->second || it->second->ownerID != session.id) return nullptr;
        return std::make_shared<ControllerShell>(it->second);
    };
    parts.writable = [](const std::string& path) { return paths::isWritable(path); };
    parts.addToNote = [](const ControlledSession& session, const std::string& text) {
        if (auto* c = HostController::current()) c->sessionLog().addNote(session.logID, text);
    };
    return parts;
}

}  // namespace kn
