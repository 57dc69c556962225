#include "tools/session_log/session_log.h"

namespace kn {

void SessionLogEntry::addNote(const std::string& text) {
    if (note.find(text) != std::string::npos) return;
    note = note.empty() ? text : note + " · " + text;
}

std::optional<std::string> SessionLog::begin(SessionLogEntry entry) {
    auto key = entry.incoming ? "logIncomingSessions" : "logOutgoingSessions";
    if (defaults_.object(key) && !defaults_.boolean(key)) return std::nullopt;
    auto id = entry.id;
    entries_.push_back(std::move(entry));
    return id;
}

SessionLogEntry* SessionLog::find(const std::string& id) {
    for (auto& e : entries_)
        if (e.id == id) return &e;
    return nullptr;
}

void SessionLog::addNote(const std::optional<std::string>& id, const std::string& text) {
    if (!id) return;
    if (auto* e = find(*id)) e->addNote(text);
}

void SessionLog::endEntry(const std::optional<std::string>& id, const std::string& reason) {
    if (!id) return;
    if (auto* e = find(*id)) {
        e->end = dispatch::wallNow();
        e->endReason = reason;
    }
}

}  // namespace kn
