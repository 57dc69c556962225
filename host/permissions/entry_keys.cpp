#include "host/permissions/entry_keys.h"

#include <algorithm>
#include <cctype>

namespace kn {

EntryKeys::EntryKeys(KeychainStore& store, std::function<void(const std::string&)> noteChange)
    : state_(std::make_shared<State>(State{&store, {}})),
      queue_(dispatch::makeSerialQueue("kestrelon.entry-keys")),
      noteChange_(std::move(noteChange)) {}

std::string EntryKeys::account(const std::string& uuid) {
    std::string upper = uuid;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "entry-" + upper;
}

void EntryKeys::write(State& state, const Value& value, const std::string& uuid) {
    if (auto it = state.last.find(uuid); it != state.last.end() && it->second == value) return;
    auto name = account(uuid);
    auto current = state.store->keychainRead(name);
    // An item that could not be read is left alone, and nothing is noted: the next store reads again.
    if (current.status != 0 && current.status != KeychainStore::kNotFound) return;
    if (value && current.value != value) {
        if (!state.store->keychainWrite(*value, name)) return;
    } else if (!value && current.value) {
        if (!state.store->keychainDelete(name)) return;
    }
    state.last[uuid] = value;
}

void EntryKeys::storeEntryPassword(const Value& value, const std::string& uuid) {
    queue_->sync([state = state_, value, uuid] { write(*state, value, uuid); });
    if (noteChange_) noteChange_(uuid);
}

void EntryKeys::storeEntryPasswords(std::vector<std::pair<std::string, Value>> list) {
    if (list.empty()) return;
    queue_->async([state = state_, list = std::move(list)] {
        for (auto& [uuid, value] : list) write(*state, value, uuid);
    });
}

EntryKeys::Value EntryKeys::savedEntryPassword(const std::string& computerID, const std::vector<Entry>* book) {
    if (!book) return std::nullopt;
    auto it = std::find_if(book->begin(), book->end(), [&](auto& e) { return e.remoteID == computerID; });
    if (it == book->end()) return std::nullopt;
    return state_->store->keychainRead(account(it->uuid)).value;
}

}  // namespace kn
