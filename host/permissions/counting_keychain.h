#pragma once
// For tests: a keychain in memory that counts its queries and can be told to refuse reads or writes.

#include <map>
#include <optional>
#include <string>

#include "platform/keychain/keychain.h"

namespace kn::testing {

class CountingKeychain final : public Keychain {
public:
    std::map<std::string, std::string> items;
    int reads = 0, writes = 0, removes = 0, listings = 0;
    bool failWrites = false, failReads = false;

protected:
    Result<std::optional<std::string>> doRead(std::string_view account, std::string_view) override {
        ++reads;
        if (failReads) return failure("refused");
        auto it = items.find(std::string(account));
        return it == items.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    }
    Result<void> doWrite(std::string_view account, std::string_view secret, std::string_view) override {
        ++writes;
        if (failWrites) return failure("refused");
        items[std::string(account)] = std::string(secret);
        return {};
    }
    Result<void> doRemove(std::string_view account, std::string_view) override {
        ++removes;
        items.erase(std::string(account));
        return {};
    }
    Result<std::map<std::string, std::string>> doLoadAll(std::string_view) override {
        ++listings;
        if (failReads) return failure("refused");
        return items;
    }
};

}  // namespace kn::testing
