#pragma once
// The log of sessions this computer took part in. Here only what the host side writes: entries of
// admitted and refused requests and notes on them; kept in memory.

#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

struct SessionLogEntry {
    std::string id;  // UUID text
    bool incoming = true;
    dispatch::WallTime start{};
    std::optional<dispatch::WallTime> end;
    std::string remoteID;
    std::string peer;
    std::string profile;
    std::string ip;
    std::string mode;    // "Screen", "Files", "Terminal", "Call"
    std::string access;  // how it was admitted, or why refused
    std::string note;
    std::string endReason;  // set when the session ended

    // Appends the text with " · " unless the note already holds it.
    void addNote(const std::string& text);
};

class SessionLog {
public:
    explicit SessionLog(UserDefaults& defaults) : defaults_(defaults) {}

    // Adds the entry when logging of its direction is on ("logIncomingSessions", "logOutgoingSessions";
    // on when absent) and answers its id; none otherwise.
    std::optional<std::string> begin(SessionLogEntry entry);
    void addNote(const std::optional<std::string>& id, const std::string& text);
    const std::vector<SessionLogEntry>& entries() const { return entries_; }
    SessionLogEntry* find(const std::string& id);
    // The session ended now, for this reason; nothing for an unknown id.
    void endEntry(const std::optional<std::string>& id, const std::string& reason);

private:
    UserDefaults& defaults_;
    std::vector<SessionLogEntry> entries_;
};

}  // namespace kn
