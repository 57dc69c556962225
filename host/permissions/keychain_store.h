#pragma once
// The program's secrets with a small memory in front of the keychain: a value read or written once is
// served from memory, and after one listing of the service's accounts a read of an account that has no
// item (such as the "entry-" key of every saved computer without a password) costs no keychain query.
//
// In the login-window agent the store never touches the keychain: it works on the agent's own table.
// Safe from any thread; the lock is never held across a keychain call or a notification.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/keychain/keychain.h"

namespace kn {

class KeychainStore final : public Keychain {
public:
    static constexpr int kNotFound = -25300;  // the status of an item that does not exist
    static constexpr int kFailed = -25293;    // any other refusal of the keychain
    static constexpr const char* kDidChange = "KestrelonKeychainDidChange";

    struct Answer {
        std::optional<std::string> value;
        int status = 0;  // 0, kNotFound, or kFailed when the keychain refused or failed
    };

    explicit KeychainStore(Keychain& keychain) : keychain_(&keychain) {}
    // The login-window agent's store: every call works on the table, nothing is posted.
    explicit KeychainStore(std::map<std::string, std::string>& agentTable) : agentTable_(&agentTable) {}

    // The process's store over Keychain::shared().
    static KeychainStore& shared();

    Answer keychainRead(const std::string& account);
    // Replaces the item in one step; on failure the earlier item stays, the failure is logged (without
    // the secret) and returned.
    Result<void> keychainWrite(const std::string& value, const std::string& account);
    Result<void> keychainDelete(const std::string& account);
    // The accounts of the service that begin with the prefix, read afresh each time.
    std::vector<std::string> keychainAccounts(const std::string& prefix);

protected:
    // As a Keychain, for the callers that take one (only the program's own service goes through memory).
    Result<std::optional<std::string>> doRead(std::string_view account, std::string_view service) override;
    Result<void> doWrite(std::string_view account, std::string_view secret, std::string_view service) override;
    Result<void> doRemove(std::string_view account, std::string_view service) override;
    Result<std::map<std::string, std::string>> doLoadAll(std::string_view service) override;

private:
    void loadAll();
    void posted();

    Keychain* keychain_ = nullptr;
    std::map<std::string, std::string>* agentTable_ = nullptr;
    std::mutex lock_;
    std::map<std::string, std::string> cache_;
    std::set<std::string> missing_;
    std::optional<std::set<std::string>> known_;
};

}  // namespace kn
