#include "host/permissions/keychain_store.h"

#include "platform/log/log.h"
#include "platform/notify/notification_center.h"

namespace kn {

KeychainStore& KeychainStore::shared() {
    static auto* store = new KeychainStore(Keychain::shared());
    return *store;
}

void KeychainStore::posted() { NotificationCenter::shared().post(kDidChange); }

void KeychainStore::loadAll() {
    // Only the account names matter here; the platform lists items with their values.
    auto all = keychain_->loadAll();
    if (!all) return;  // a failed listing stays absent: the next read tries again
    std::set<std::string> accounts;
    for (auto& [account, value] : *all) accounts.insert(account);
    std::lock_guard guard(lock_);
    if (!known_) known_ = std::move(accounts);
}

KeychainStore::Answer KeychainStore::keychainRead(const std::string& account) {
    if (agentTable_) {
        auto it = agentTable_->find(account);
        if (it == agentTable_->end()) return {std::nullopt, kNotFound};
        return {it->second, 0};
    }
    bool listed;
    {
        std::lock_guard guard(lock_);
        if (auto it = cache_.find(account); it != cache_.end()) return {it->second, 0};
        if (missing_.contains(account)) return {std::nullopt, kNotFound};
        listed = known_.has_value();
    }
    if (!listed) loadAll();
    {
        std::lock_guard guard(lock_);
        if (known_ && !known_->contains(account)) {
            missing_.insert(account);
            return {std::nullopt, kNotFound};
        }
    }
    auto read = keychain_->read(account);
    if (!read) return {std::nullopt, kFailed};  // not remembered: the next read asks again
    std::lock_guard guard(lock_);
    if (*read) {
        cache_[account] = **read;
        return {**read, 0};
    }
    missing_.insert(account);
    if (known_) known_->erase(account);
    return {std::nullopt, kNotFound};
}

Result<void> KeychainStore::keychainWrite(const std::string& value, const std::string& account) {
    if (agentTable_) {
        (*agentTable_)[account] = value;
        return {};
    }
    // The platform replaces an item in one step, so a failed write keeps the earlier secret.
    auto written = keychain_->write(account, value);
    {
        std::lock_guard guard(lock_);
        missing_.erase(account);
        if (written) {
            cache_[account] = value;
            if (known_) known_->insert(account);
        } else {
            cache_.erase(account);  // what the keychain holds now is read again
            known_.reset();
        }
    }
    if (!written) log::write("keychain", "the secret under " + account + " could not be stored; the earlier one stays");
    posted();
    return written;
}

Result<void> KeychainStore::keychainDelete(const std::string& account) {
    if (agentTable_) {
        agentTable_->erase(account);
        return {};
    }
    {
        std::lock_guard guard(lock_);
        cache_.erase(account);
        missing_.erase(account);
    }
    auto removed = keychain_->remove(account);
    if (removed) {
        std::lock_guard guard(lock_);
        missing_.insert(account);
        if (known_) known_->erase(account);
    }
    posted();
    return removed;
}

std::vector<std::string> KeychainStore::keychainAccounts(const std::string& prefix) {
    if (agentTable_) return {};
    auto all = keychain_->loadAll();
    std::vector<std::string> out;
    if (!all) return out;
    for (auto& [account, value] : *all)
        if (account.starts_with(prefix)) out.push_back(account);
    return out;
}

Result<std::optional<std::string>> KeychainStore::doRead(std::string_view account, std::string_view service) {
    if (service != kDefaultService && keychain_) return keychain_->read(account, service);
    auto answer = keychainRead(std::string(account));
    if (answer.status == kFailed) return failure("the keychain refused the read", kFailed);
    return answer.value;
}

Result<void> KeychainStore::doWrite(std::string_view account, std::string_view secret, std::string_view service) {
    if (service != kDefaultService && keychain_) return keychain_->write(account, secret, service);
    return keychainWrite(std::string(secret), std::string(account));
}

Result<void> KeychainStore::doRemove(std::string_view account, std::string_view service) {
    if (service != kDefaultService && keychain_) return keychain_->remove(account, service);
    return keychainDelete(std::string(account));
}

Result<std::map<std::string, std::string>> KeychainStore::doLoadAll(std::string_view service) {
    if (agentTable_) return *agentTable_;
    return keychain_->loadAll(service);
}

}  // namespace kn
