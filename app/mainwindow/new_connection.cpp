#include "app/mainwindow/new_connection.h"

#include <algorithm>

#include "account/account_api.h"
#include "platform/text/text.h"

namespace kn {
namespace {

// Most names are ASCII: those are lower-cased here, without the full folding a keystroke over ten
// thousand entries cannot afford; the folding gives the same result for them.
std::string lowered(std::string_view s) {
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return text::foldCase(s);
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != std::string_view::npos; }

}  // namespace

std::string typedID(std::string_view query) {
    return text::prefixCharacters(digitsOnly(query), 9);
}

std::vector<const SavedComputer*> matchList(const std::vector<SavedComputer>& entries, std::string_view query) {
    std::vector<const SavedComputer*> sorted;
    sorted.reserve(entries.size());
    for (const auto& e : entries) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(), [](const SavedComputer* a, const SavedComputer* b) {
        auto ta = a->lastConnected.value_or(std::chrono::system_clock::time_point::min());
        auto tb = b->lastConnected.value_or(std::chrono::system_clock::time_point::min());
        return ta > tb;
    });
    std::string_view q = query;
    while (!q.empty() && (q.front() == ' ' || q.front() == '\t')) q.remove_prefix(1);
    while (!q.empty() && (q.back() == ' ' || q.back() == '\t')) q.remove_suffix(1);
    std::string needle = lowered(q);
    std::vector<const SavedComputer*> out;
    std::string id = typedID(query);
    for (const auto* e : sorted) {
        if (out.size() == 8) break;
        if (needle.empty() || contains(lowered(e->displayName), needle) || contains(lowered(e->computerName), needle) ||
            contains(lowered(e->userName), needle) || (!id.empty() && contains(e->remoteID, id)))
            out.push_back(e);
    }
    return out;
}

NewConnectionModel::NewConnectionModel(std::vector<SavedComputer> entries,
                                       std::function<std::optional<std::string>(const std::string&)> savedPassword,
                                       std::function<std::string(const std::string&, const std::string&)> passwordDigest)
    : entries_(std::move(entries)), savedPassword_(std::move(savedPassword)), passwordDigest_(std::move(passwordDigest)) {}

bool NewConnectionModel::holdsID() const { return text::codePoints(typedID(query)).size() == 9; }

std::optional<NewConnectionChoice> NewConnectionModel::connectTyped(ConnectMode mode) const {
    if (!holdsID()) return std::nullopt;
    std::string id = typedID(query);
    const SavedComputer* saved = nullptr;
    for (const auto& e : entries_)
        if (e.remoteID == id) {
            saved = &e;
            break;
        }
    NewConnectionChoice c;
    c.id = id;
    c.mode = mode;
    // A typed password always wins, and only its digest leaves the dialog.
    if (!password.empty() && passwordDigest_) c.password = passwordDigest_(id, password);
    else if (saved && savedPassword_) c.password = savedPassword_(saved->id);
    c.profileID = saved && saved->profileID ? saved->profileID : profileID;
    return c;
}

NewConnectionChoice NewConnectionModel::connectEntry(const SavedComputer& computer, ConnectMode mode) const {
    NewConnectionChoice c;
    c.id = computer.remoteID;
    c.mode = mode;
    if (savedPassword_) c.password = savedPassword_(computer.id);
    c.profileID = computer.profileID ? computer.profileID : profileID;
    return c;
}

std::optional<NewConnectionChoice> NewConnectionModel::submit() const {
    if (holdsID()) return connectTyped(ConnectMode::screen);
    auto m = matches();
    if (!m.empty()) return connectEntry(*m.front(), ConnectMode::screen);
    return std::nullopt;
}

}  // namespace kn
