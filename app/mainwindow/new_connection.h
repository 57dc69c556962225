#pragma once
// The New Connection dialog's rules without widgets: the typed ID, the list of saved computers that
// fit what was typed, and what a choice hands to the session manager (ID, password, mode, profile).
// The address book is reached as plain entries, since its owner is not part of this program yet.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/mainwindow/connect_model.h"

namespace kn {

struct SavedComputer {
    std::string id;          // the entry's UUID text, upper-case
    std::string remoteID;    // nine digits
    std::string displayName;
    std::string computerName, userName;  // of its info; empty without
    std::optional<std::string> profileID;
    std::optional<std::chrono::system_clock::time_point> lastConnected;
};

// The first nine numeric characters of the text, in order.
std::string typedID(std::string_view query);

// At most eight saved computers: newest first (never-connected last, in stored order); with a query,
// those whose name, computer name or user name contains it (lower-cased, trimmed of blanks and tabs)
// or whose ID contains the typed ID.
std::vector<const SavedComputer*> matchList(const std::vector<SavedComputer>& entries, std::string_view query);

struct NewConnectionChoice {
    std::string id;
    std::optional<std::string> password;  // a digest of a typed password, or the saved password
    ConnectMode mode = ConnectMode::screen;
    std::optional<std::string> profileID;
};

class NewConnectionModel {
public:
    // savedPassword: the keychain item "entry-" + the entry's id; passwordDigest: of (id, password).
    NewConnectionModel(std::vector<SavedComputer> entries,
                       std::function<std::optional<std::string>(const std::string& entryID)> savedPassword,
                       std::function<std::string(const std::string& id, const std::string& password)> passwordDigest);

    std::string query, password;
    std::optional<std::string> profileID;

    bool holdsID() const;
    std::vector<const SavedComputer*> matches() const { return matchList(entries_, query); }
    const std::vector<SavedComputer>& entries() const { return entries_; }

    // The choice for the typed ID, none when the field holds no ID.
    std::optional<NewConnectionChoice> connectTyped(ConnectMode mode) const;
    NewConnectionChoice connectEntry(const SavedComputer& computer, ConnectMode mode) const;
    // Return: the typed ID, else the first match, else nothing.
    std::optional<NewConnectionChoice> submit() const;

private:
    std::vector<SavedComputer> entries_;
    std::function<std::optional<std::string>(const std::string&)> savedPassword_;
    std::function<std::string(const std::string&, const std::string&)> passwordDigest_;
};

}  // namespace kn
