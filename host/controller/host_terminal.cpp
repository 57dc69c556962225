#include "host/controller/host_terminal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "platform/crypto/base64.h"
#include "platform/log/log.h"
#include "platform/process/pty.h"
#include "platform/text/uuid.h"

namespace kn {

namespace {
std::string newKey() {
    std::string key = text::newUuidText().substr(0, 8);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return key;
}

std::string base64(std::string_view bytes) {
    return crypto::base64Encode(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}
}  // namespace

HostTerminal::HostTerminal(std::string owner, std::string name, int n)
    : key(newKey()), ownerID(std::move(owner)), ownerName(std::move(name)), number(n) {}

HostTerminal::~HostTerminal() {
    if (pty_) pty_->close();
}

std::shared_ptr<HostTerminal> HostTerminal::make(std::string ownerID, std::string ownerName, int number) {
    return std::shared_ptr<HostTerminal>(new HostTerminal(std::move(ownerID), std::move(ownerName), number));
}

std::shared_ptr<HostTerminal> HostTerminal::open(std::string ownerID, std::string ownerName, int number, int columns,
                                                 int rows, Receiver owner) {
    auto t = make(std::move(ownerID), std::move(ownerName), number);
    t->ownColumns = columns;
    t->ownRows = rows;
    t->setReceiver(std::move(owner));
    const char* shell = std::getenv("SHELL");
    std::string program = shell && *shell ? shell : "/bin/sh";
    const char* home = std::getenv("HOME");
    std::weak_ptr<HostTerminal> weak = t;
    process::Pty::Hooks hooks{
        [weak](std::string bytes) {
            if (auto s = weak.lock()) s->deliverOutput(std::move(bytes));
        },
        [weak](int code) {
            if (auto s = weak.lock()) s->deliver(Json{{"t", "term-exit"}, {"code", code}});
        }};
    auto pty = process::Pty::start(program, {"-" + std::filesystem::path(program).filename().string()},
                                   {"TERM=xterm-256color"}, home ? home : "/", columns, rows, std::move(hooks));
    if (!pty) {
        log::write("terminal", fmt::format("no pseudo terminal ({})", pty.error().code));
        t->deliver(Json{{"t", "term-out"}, {"d", base64("The terminal could not be opened on this computer.\r\n")}});
        t->deliver(Json{{"t", "term-exit"}, {"code", -1}});
        return t;
    }
    t->pty_ = *pty;
    return t;
}

void HostTerminal::setReceiver(Receiver receiver) {
    std::lock_guard guard(sendLock_);
    owner_ = std::move(receiver);
}

void HostTerminal::addGuest(const std::string& sessionID, Guest guest) {
    {
        std::lock_guard guard(sendLock_);
        guests_[sessionID] = std::move(guest);
    }
    updateSize();
}

bool HostTerminal::removeGuest(const std::string& sessionID) {
    bool removed;
    {
        std::lock_guard guard(sendLock_);
        removed = guests_.erase(sessionID) > 0;
    }
    if (removed) updateSize();
    return removed;
}

bool HostTerminal::hasGuest(const std::string& sessionID) const {
    std::lock_guard guard(sendLock_);
    return guests_.contains(sessionID);
}

bool HostTerminal::setGuestSize(const std::string& sessionID, int columns, int rows) {
    {
        std::lock_guard guard(sendLock_);
        auto it = guests_.find(sessionID);
        if (it == guests_.end()) return false;
        it->second.columns = columns;
        it->second.rows = rows;
    }
    updateSize();
    return true;
}

int HostTerminal::shellPID() const { return pty_ ? pty_->pid() : 0; }

std::vector<std::string> HostTerminal::people(const std::string& sessionID) const {
    std::vector<std::string> names;
    {
        std::lock_guard guard(sendLock_);
        for (auto& [id, guest] : guests_)
            if (id != sessionID) names.push_back(guest.name);
    }
    std::sort(names.begin(), names.end());
    if (sessionID != ownerID && !ownerName.empty()) names.insert(names.begin(), ownerName);
    return names;
}

void HostTerminal::resetOnNextOutput() {
    std::lock_guard guard(sendLock_);
    reset_ = true;
}

void HostTerminal::write(std::string_view bytes) {
    if (pty_) (void)pty_->write(bytes);
}

void HostTerminal::updateSize() {
    int columns = ownColumns, rows = ownRows;
    {
        std::lock_guard guard(sendLock_);
        for (auto& [id, g] : guests_) {
            if (g.columns > 0) columns = std::min(columns, g.columns);
            if (g.rows > 0) rows = std::min(rows, g.rows);
        }
    }
    if (pty_) pty_->resize(columns, rows);
}

void HostTerminal::close() {
    std::map<std::string, Guest> guests;
    {
        std::lock_guard guard(sendLock_);
        if (closed_) return;
        closed_ = true;
        guests = std::exchange(guests_, {});
    }
    for (auto& [id, g] : guests)
        if (g.send) g.send(Json{{"t", "term-exit"}, {"code", -1}});
    if (pty_) pty_->close();
}

void HostTerminal::deliverOutput(std::string bytes) {
    {
        std::lock_guard guard(sendLock_);
        if (std::exchange(reset_, false)) bytes.insert(0, "\x1b" "c");
    }
    for (std::size_t at = 0; at < bytes.size(); at += kPieceSize)
        deliver(Json{{"t", "term-out"}, {"d", base64(std::string_view(bytes).substr(at, kPieceSize))}});
}

void HostTerminal::deliver(const Json& message) {
    std::vector<Receiver> to;
    {
        std::lock_guard guard(sendLock_);
        if (owner_) to.push_back(owner_);
        for (auto& [id, g] : guests_)
            if (g.send) to.push_back(g.send);
    }
    for (auto& send : to) send(message);
}

}  // namespace kn
