#include "host/dispatch/terminal_messages.h"

#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "platform/crypto/base64.h"
#include "platform/log/log.h"

namespace kn {

namespace {

constexpr const char* kTooMany = "At most 8 terminals at a time.\r\n";

int cells(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, 1, TerminalMessages::kMaxCells)); }

std::string base64Of(std::string_view text) {
    return crypto::base64Encode(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

int TerminalMessages::shellNumber(const std::string& key, std::size_t held) {
    if (key.empty()) return 1;
    auto first = std::find_if(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int next = static_cast<int>(std::min<std::size_t>(held, INT_MAX - 1)) + 1;
    if (first == key.end()) return next;
    long long value = 0;
    for (auto it = first; it != key.end(); ++it) {
        if (*it < '0' || *it > '9') return next;
        value = value * 10 + (*it - '0');
        if (value > INT_MAX) return next;
    }
    return static_cast<int>(value);
}

std::shared_ptr<HostShell> TerminalMessages::held(const ControlledSession& session, const std::string& key) const {
    auto back = [&]() -> std::shared_ptr<HostShell> {
        return parts_.handedBack ? parts_.handedBack(session, key) : nullptr;
    };
    auto s = terminals_.find(session.id);
    if (s == terminals_.end()) return back();
    auto t = s->second.find(key);
    return t == s->second.end() ? back() : t->second;
}

std::size_t TerminalMessages::heldCount(const ControlledSession& session) const {
    auto s = terminals_.find(session.id);
    return s == terminals_.end() ? 0 : s->second.size();
}

void TerminalMessages::letGo(ControlledSession& session, const std::shared_ptr<HostShell>& shell) {
    if (!shell) return;
    if (shell->ownerID() == session.id) shell->close();
    else if (shell->removeGuest(session.id)) shell->updateSize();
}

void TerminalMessages::sendTerminalOpened(ControlledSession& session, bool resumed, const std::string& key) {
    // No privacy database keeps a shell here from reading files: full disk access always holds.
    session.sendControl({{"t", "term-opened"}, {"resumed", resumed}, {"fda", true}, {"tid", key}});
    bool typing = parts_.typingAllowed && parts_.typingAllowed(session);
    session.sendControl({{"t", "term-typing"}, {"on", typing}, {"tid", key}});
}

void TerminalMessages::openTerminal(ControlledSession& session, const ControlValues& values, const Json& message) {
    const std::string key = *values.string("tid");
    const int cols = cells(*values.integer("cols")), rows = cells(*values.integer("rows"));
    auto resume = values.integer("resume");
    auto holding = held(session, key);
    if (!(resume && holding) && parts_.restartPacker) parts_.restartPacker(session, key);

    auto joinKey = message.find("join");
    if (joinKey != message.end() && joinKey->is_string())
        return join(session, key, joinKey->get<std::string>(), cols, rows);

    if (resume && holding && holding->ownerID() == session.id) {
        log::write("host", fmt::format("terminal {} resumed after {} bytes", key, *resume));
        sendTerminalOpened(session, true, key);
        auto resumed = holding->resume(*resume);
        if (resumed.restarted && parts_.restartPacker) parts_.restartPacker(session, key);
        if (resumed.lost) log::write("host", fmt::format("terminal {}: part of its output while away was no longer kept", key));
        holding->setOwnSize(cols, rows);
        holding->updateSize();
        return;
    }
    if (!parts_.openShell) return;  // no shells on this computer: nothing is said to be open
    if (!holding && heldCount(session) >= kMaxTerminals) {
        session.sendControl({{"t", "term-out"}, {"d", base64Of(kTooMany)}, {"tid", key}});
        session.sendControl({{"t", "term-exit"}, {"code", -1}, {"tid", key}});
        return;
    }
    log::write("host", fmt::format("terminal {} opened, {}x{} ({} shell before)", key, cols, rows,
                                   holding ? "closing the" : "no"));
    if (heldCount(session) == 0 && parts_.addToNote) parts_.addToNote(session, "Terminal used");
    if (holding) {
        terminals_[session.id].erase(key);
        letGo(session, holding);
    }
    sendTerminalOpened(session, false, key);
    auto shown = message.find("shown");
    if (parts_.showMirror) parts_.showMirror(session, shown != message.end() && shown->is_boolean() && shown->get<bool>());
    auto shell = parts_.openShell(session, key, cols, rows, shellNumber(key, heldCount(session)));
    if (!shell) return;
    terminals_[session.id][key] = std::move(shell);
    if (parts_.sendTerminalList) parts_.sendTerminalList(session);
}

void TerminalMessages::join(ControlledSession& session, const std::string& key, const std::string& joinKey, int cols,
                            int rows) {
    // Only a shell of another technician that this session's own terminal list offers can be joined: a
    // key is only unique within one session, so the first "tab1" of any session, the joiner's own
    // included, could be the wrong one.
    std::shared_ptr<HostShell> target;
    if (parts_.offeredShells)
        for (auto& shell : parts_.offeredShells(session))
            if (shell && shell->key() == joinKey && shell->ownerID() != session.id) {
                target = shell;
                break;
            }
    if (!target) {
        session.sendControl({{"t", "term-opened"}, {"resumed", false}, {"joined", false}, {"tid", key}});
        return;
    }
    if (auto holding = held(session, key); holding && holding != target) {
        terminals_[session.id].erase(key);
        letGo(session, holding);
    }
    terminals_[session.id][key] = target;
    session.sendControl(
        {{"t", "term-opened"}, {"resumed", false}, {"joined", true}, {"owner", target->ownerName()}, {"tid", key}});
    if (parts_.isParked && parts_.isParked(target)) {
        if (parts_.takeParkedTerminal) parts_.takeParkedTerminal(target, session, key);
        target->resume(std::nullopt);
        target->setOwnSize(cols, rows);
        target->updateSize();
    } else {
        target->addGuest(session.id, key, session.technician.displayName(), cols, rows);
    }
    log::write("host", fmt::format("terminal {} of another technician joined as {}", joinKey, key));
    if (parts_.addToNote) parts_.addToNote(session, "Joined the terminal of " + target->ownerName());
    if (parts_.sendTerminalList) parts_.sendTerminalList(session);
}

void TerminalMessages::terminalAck(ControlledSession& session, const std::string& key, std::int64_t bytes) {
    if (auto shell = held(session, key); shell && shell->ownerID() == session.id) shell->acknowledge(bytes);
}

void TerminalMessages::sendTerminalDirectory(ControlledSession& session, const std::string& key) {
    auto shell = held(session, key);
    std::string path = shell ? shell->currentDirectory() : std::string();
    Json reply = {{"t", "term-cwd"}, {"path", path}, {"tid", key}};
    if (!path.empty()) reply["writable"] = parts_.writable && parts_.writable(path);
    session.sendControl(reply);
}

void TerminalMessages::openFullDiskAccessSetting(const std::shared_ptr<ControlledSession>& session, const std::string& key) {
    log::write("host", "the technician's terminal asks for Full Disk Access \xE2\x80\x93 its setting opened");
    // Access is never withheld here, so no settings pane opens and the first check finds it granted.
    std::weak_ptr<ControlledSession> weak = session;
    dispatch::mainQueue().asyncAfter(std::chrono::seconds(2), [weak, key] {
        if (auto s = weak.lock()) s->sendControl({{"t", "term-fda"}, {"on", true}, {"tid", key}});
    });
}

void TerminalMessages::sendTerminalHistory(ControlledSession& session, const std::string& key) {
    auto items = parts_.shellHistory ? parts_.shellHistory() : std::vector<std::string>{};
    if (items.size() > kHistoryItems) items.erase(items.begin(), items.end() - kHistoryItems);
    session.sendControl({{"t", "term-history"}, {"items", items}, {"tid", key}});
}

void TerminalMessages::terminalInput(ControlledSession& session, const std::string& key, const crypto::Bytes& data) {
    if (auto shell = held(session, key)) shell->write(data);
}

void TerminalMessages::terminalSize(ControlledSession& session, const std::string& key, std::int64_t cols,
                                    std::int64_t rows) {
    auto shell = held(session, key);
    if (!shell) return;
    if (shell->ownerID() == session.id) shell->setOwnSize(cells(cols), cells(rows));
    else shell->setGuestSize(session.id, cells(cols), cells(rows));
    shell->updateSize();
}

void TerminalMessages::closeTerminal(ControlledSession& session, const std::string& key) {
    auto shell = held(session, key);
    if (!shell) return;
    terminals_[session.id].erase(key);
    letGo(session, shell);
    if (parts_.sendTerminalList) parts_.sendTerminalList(session);
}

void TerminalMessages::sessionEnded(const std::string& sessionID) {
    terminals_.erase(sessionID);
    sessions_.erase(sessionID);
}

void TerminalMessages::prune() {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second.expired()) {
            terminals_.erase(it->first);
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
}

void TerminalMessages::install(ControlDispatcher& dispatcher) {
    dispatcher.on("term-open", [this](const ControlCall& c) {
        prune();
        sessions_[c.session->id] = c.session;
        openTerminal(*c.session, c.values, *c.message);
    });
    dispatcher.on("term-ack", [this](const ControlCall& c) {
        terminalAck(*c.session, *c.values.string("tid"), *c.values.integer("n"));
    });
    dispatcher.on("term-cwd", [this](const ControlCall& c) { sendTerminalDirectory(*c.session, *c.values.string("tid")); });
    dispatcher.on("term-fda-settings",
                  [this](const ControlCall& c) { openFullDiskAccessSetting(c.session, *c.values.string("tid")); });
    dispatcher.on("term-history", [this](const ControlCall& c) { sendTerminalHistory(*c.session, *c.values.string("tid")); });
    dispatcher.on("term-in", [this](const ControlCall& c) {
        terminalInput(*c.session, *c.values.string("tid"), *c.values.bytes("d"));
    });
    dispatcher.on("term-size", [this](const ControlCall& c) {
        terminalSize(*c.session, *c.values.string("tid"), *c.values.integer("cols"), *c.values.integer("rows"));
    });
    dispatcher.on("term-close", [this](const ControlCall& c) { closeTerminal(*c.session, *c.values.string("tid")); });
}

}  // namespace kn
