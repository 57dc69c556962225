#pragma once
// The saved password keys of address-book computers: one keychain item per computer ("entry-" and the
// entry's UUID), every write and removal on one serial queue, and a memory of the value last written
// for each computer so that a repeated store costs nothing.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/permissions/keychain_store.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class EntryKeys {
public:
    using Value = std::optional<std::string>;  // none: no key (removed)
    // A saved computer as the lookup needs it: its ID and its entry UUID.
    struct Entry {
        std::string remoteID;
        std::string uuid;
    };

    // `noteChange` hears of every single store (the login vault's "access" record), after the write.
    explicit EntryKeys(KeychainStore& store, std::function<void(const std::string& uuid)> noteChange = {});

    static std::string account(const std::string& uuid);

    // Stores or removes one computer's key and returns once it is done. Not on the queue itself.
    void storeEntryPassword(const Value& value, const std::string& uuid);
    // The same for many, in order, without waiting and without notes (the whole-book sync).
    void storeEntryPasswords(std::vector<std::pair<std::string, Value>> list);
    // The key of the first saved computer with the ID; none without a book.
    Value savedEntryPassword(const std::string& computerID, const std::vector<Entry>* book);

private:
    struct State {
        KeychainStore* store;
        std::map<std::string, Value> last;  // touched only on the queue
    };
    static void write(State& state, const Value& value, const std::string& uuid);

    std::shared_ptr<State> state_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::function<void(const std::string&)> noteChange_;
};

}  // namespace kn
