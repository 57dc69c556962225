#pragma once
// Secrets of the program: generic-password items, one per account name within a service.
//
// Secrets are byte strings (any bytes, held in std::string). Items live in the desktop's keyring
// (Secret Service) when one answers on the session bus; otherwise in a file store that only the user
// can read. Secrets are never logged.
//
// A locked keyring is unlocked on demand (the desktop asks the user). When it stays locked, every call
// that needs its items fails with "the keyring is locked": a read never answers none for an item that
// exists, a list never leaves such items out, and a write or remove never reports success while the
// old item stays; nothing is deleted.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace kn {

class Keychain {
public:
    // The program's own service; a few callers keep their items under a service of their own.
    static constexpr std::string_view kDefaultService = "ch.halverstrand.kestrelon";

    virtual ~Keychain() = default;

    // The process's keychain: the Secret Service when a keyring answers (asked once), else the file
    // store in paths::applicationSupport()/"keychain".
    static Keychain& shared();

    // The item's bytes, none when there is no item, or the error of the lookup.
    Result<std::optional<std::string>> read(std::string_view account, std::string_view service = kDefaultService) {
        return doRead(account, service);
    }
    // Replaces the item (an existing one is deleted first). A failure is returned, never dropped.
    Result<void> write(std::string_view account, std::string_view secret, std::string_view service = kDefaultService) {
        return doWrite(account, secret, service);
    }
    // Deletes the item; an item that does not exist counts as deleted.
    Result<void> remove(std::string_view account, std::string_view service = kDefaultService) {
        return doRemove(account, service);
    }
    // Every item of the service, account -> bytes.
    Result<std::map<std::string, std::string>> loadAll(std::string_view service = kDefaultService) {
        return doLoadAll(service);
    }

protected:
    virtual Result<std::optional<std::string>> doRead(std::string_view account, std::string_view service) = 0;
    virtual Result<void> doWrite(std::string_view account, std::string_view secret, std::string_view service) = 0;
    virtual Result<void> doRemove(std::string_view account, std::string_view service) = 0;
    virtual Result<std::map<std::string, std::string>> doLoadAll(std::string_view service) = 0;
};

// The store for computers without a keyring: one JSON file ("items.json", mode 0600; services ->
// accounts -> Base64 bytes) in a folder of mode 0700, both made with those modes and set back to them
// when found otherwise. Every change rewrites the file in one step. A file that cannot be read as the
// store is reported as an error by every call and left untouched, so that no secret is lost by a write.
class FileKeychain final : public Keychain {
public:
    explicit FileKeychain(std::filesystem::path folder);
    const std::filesystem::path& folder() const { return folder_; }

protected:
    Result<std::optional<std::string>> doRead(std::string_view account, std::string_view service) override;
    Result<void> doWrite(std::string_view account, std::string_view secret, std::string_view service) override;
    Result<void> doRemove(std::string_view account, std::string_view service) override;
    Result<std::map<std::string, std::string>> doLoadAll(std::string_view service) override;

private:
    struct Impl;
    std::filesystem::path folder_;
    std::shared_ptr<Impl> impl_;
};

// The Secret Service keychain when a keyring answers on the session bus within a short wait, else none.
std::unique_ptr<Keychain> makeSecretServiceKeychain();

}  // namespace kn
