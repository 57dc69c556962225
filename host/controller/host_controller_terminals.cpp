// The controller's bookkeeping of the technicians' shells: who may see and join which, the path of a
// shell's messages to its session, and the shells that wait after their session ended.

#include <fmt/format.h>

#include <algorithm>

#include "host/controller/host_controller.h"
#include "platform/log/log.h"

namespace kn {

bool HostController::terminalEligible(const ControlledSession& s) {
    return s.connected && !s.extraOf.lock() && s.mode != ControlledSession::Mode::files && s.allowControl &&
           !s.viewOnlyNow() && s.permissions.terminal;
}

std::vector<std::shared_ptr<HostTerminal>> HostController::allTerminals() const {
    std::vector<std::shared_ptr<HostTerminal>> all;
    auto add = [&](const std::shared_ptr<HostTerminal>& t) {
        if (t && std::find(all.begin(), all.end(), t) == all.end()) all.push_back(t);
    };
    for (auto& s : sessions)
        for (auto& [tid, t] : s->terminals) add(t);
    for (auto& [key, group] : parkedTerminals)
        for (auto& [tid, t] : group.terminals) add(t);
    return all;
}

void HostController::sendTerminalList() {
    auto all = allTerminals();
    for (auto& s : sessions) {
        if (!terminalEligible(*s)) continue;
        Json items = Json::array();
        for (auto& t : all) {
            if (t->ownerID == s->id || t->hasGuest(s->id)) continue;
            items.push_back(Json{{"key", t->key}, {"owner", t->ownerName}, {"number", t->number}});
        }
        s->sendControl(Json{{"t", "term-list"}, {"items", std::move(items)}});
        for (auto& [tid, t] : s->terminals) {
            Json people{{"t", "term-people"}, {"names", t->people(s->id)}};
            if (!tid.empty()) people["tid"] = tid;
            s->sendControl(people);
        }
    }
}

HostTerminal::Receiver HostController::terminalOutput(const std::shared_ptr<ControlledSession>& session, const std::string& tid,
                                                      const std::shared_ptr<HostTerminal>& terminal) {
    std::weak_ptr<ControlledSession> weakSession = session;
    std::weak_ptr<HostTerminal> weakTerminal = terminal;
    std::weak_ptr<bool> alive = alive_;
    return [this, alive, weakSession, weakTerminal, tid](Json message) {
        if (!tid.empty()) message["tid"] = tid;
        if (auto s = weakSession.lock()) s->sendControl(message);
        if (message.value("t", "") != "term-exit") return;
        dispatch::mainQueue().async([this, alive, weakSession, weakTerminal, tid] {
            if (!alive.lock()) return;
            auto s = weakSession.lock();
            auto t = weakTerminal.lock();
            if (s && t) {
                auto it = s->terminals.find(tid);
                if (it != s->terminals.end() && it->second == t) {
                    s->terminals.erase(it);
                    t->close();
                }
            }
            sendTerminalList();
        });
    };
}

void HostController::customerTyping(bool on, const std::weak_ptr<ControlledSession>& session) {
    if (auto s = session.lock()) s->sendControl(Json{{"t", "term-typing"}, {"on", on}});
    log::write("host", fmt::format("the customer {} in the terminal", on ? "types along" : "no longer types"));
}

HostTerminal::Receiver HostController::parkedTerminalOutput(const std::string& key, const std::string& tid,
                                                            const std::shared_ptr<HostTerminal>& terminal) {
    std::weak_ptr<HostTerminal> weakTerminal = terminal;
    std::weak_ptr<bool> alive = alive_;
    return [this, alive, key, tid, weakTerminal](Json message) {
        if (message.value("t", "") != "term-exit") return;
        dispatch::mainQueue().async([this, alive, key, tid, weakTerminal] {
            if (!alive.lock()) return;
            auto group = parkedTerminals.find(key);
            auto t = weakTerminal.lock();
            if (group == parkedTerminals.end() || !t) return;
            auto it = group->second.terminals.find(tid);
            if (it == group->second.terminals.end() || it->second != t) return;
            group->second.terminals.erase(it);
            t->close();
            if (group->second.terminals.empty()) endParkedTerminals(key, "their shells ended");
        });
    };
}

void HostController::endParkedTerminals(const std::string& key, const std::string& reason) {
    auto it = parkedTerminals.find(key);
    if (it == parkedTerminals.end()) return;
    auto group = std::move(it->second);
    parkedTerminals.erase(it);
    group.expiry.cancel();
    for (auto& [tid, t] : group.terminals) t->close();
    log::write("host", fmt::format("waiting terminals ended ({})", reason));
    sendTerminalList();
}

bool HostController::takeParkedTerminal(const std::shared_ptr<HostTerminal>& terminal,
                                        const std::shared_ptr<ControlledSession>& session, const std::string& tid) {
    for (auto group = parkedTerminals.begin(); group != parkedTerminals.end(); ++group) {
        auto& shells = group->second.terminals;
        auto it = std::find_if(shells.begin(), shells.end(), [&](auto& entry) { return entry.second == terminal; });
        if (it == shells.end()) continue;
        shells.erase(it);
        double keep = group->second.keep;
        if (shells.empty()) {
            group->second.expiry.cancel();
            parkedTerminals.erase(group);
        }
        terminal->ownerID = session->id;
        terminal->ownerName = session->technician.displayName();
        session->terminalKeep = keep;
        terminal->setReceiver(terminalOutput(session, tid, terminal));
        terminal->resetOnNextOutput();
        session->terminals[tid] = terminal;
        log::write("host", "a waiting terminal taken over by a technician's new session");
        return true;
    }
    return false;
}

double HostController::parkTerminals(const std::shared_ptr<ControlledSession>& session) {
    std::map<std::string, std::shared_ptr<HostTerminal>> own;
    for (auto& [tid, t] : session->terminals)
        if (t->ownerID == session->id) own[tid] = t;
    if (own.empty() || session->terminalKeep <= 0 || !session->resumeToken) {
        closeTerminals(session);
        return 0;
    }
    // Shells it only watched are left; its own wait for the technician.
    for (auto& [tid, t] : session->terminals)
        if (t->ownerID != session->id) t->removeGuest(session->id);
    session->terminals.clear();
    const std::string key = *session->resumeToken;
    endParkedTerminals(key, "replaced");
    ParkedTerminals group;
    group.keep = std::clamp(session->terminalKeep, 0.0, 604'800.0);
    for (auto& [tid, t] : own) t->setReceiver(parkedTerminalOutput(key, tid, t));
    group.terminals = std::move(own);
    std::weak_ptr<bool> alive = alive_;
    group.expiry = dispatch::mainQueue().asyncAfter(
        std::chrono::milliseconds(std::int64_t(group.keep * 1000)), [this, alive, key] {
            if (alive.lock()) endParkedTerminals(key, "nobody came back");
        });
    log::write("host", fmt::format("{} terminal(s) wait {:.0f} s for the technician", group.terminals.size(), group.keep));
    double keep = group.keep;
    parkedTerminals[key] = std::move(group);
    return keep;
}

void HostController::handBackTerminals(const std::string& key, const std::shared_ptr<ControlledSession>& session) {
    auto it = parkedTerminals.find(key);
    if (it == parkedTerminals.end()) return;
    auto group = std::move(it->second);
    parkedTerminals.erase(it);
    group.expiry.cancel();
    for (auto& [tid, t] : group.terminals) {
        t->ownerID = session->id;
        t->ownerName = session->technician.displayName();
        t->setReceiver(terminalOutput(session, tid, t));
        session->terminals[tid] = t;
    }
    session->terminalKeep = group.keep;
    log::write("host", fmt::format("{} waiting terminal(s) back with the technician", group.terminals.size()));
    sendTerminalList();
}

void HostController::closeTerminals(const std::shared_ptr<ControlledSession>& session) {
    for (auto& [tid, t] : session->terminals) {
        if (t->ownerID == session->id) t->close();
        else t->removeGuest(session->id);
    }
    session->terminals.clear();
}

}  // namespace kn
