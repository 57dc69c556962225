#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/base/json.h"
#include "platform/crypto/base64.h"
#include "platform/keychain/keychain.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"

namespace kn {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

std::string encode(std::string_view bytes) { return crypto::base64Encode(crypto::bytesOf(bytes)); }

std::optional<std::string> decode(const std::string& text) {
    auto bytes = crypto::base64Decode(text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// Sets the mode back when something loosened it; a path that does not exist is left alone.
Result<void> reassertMode(const fs::path& path, mode_t mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if ((st.st_mode & 07777) == mode || ::chmod(path.c_str(), mode) == 0) return {};
    return failure("cannot set the mode of " + path.string() + ": " + std::strerror(errno), errno);
}

// Holds the folder's advisory lock, so that another process of the program (the login-window agent,
// a helper) cannot interleave its read-change-write of the file with ours.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

}  // namespace

struct FileKeychain::Impl {
    fs::path folder;
    fs::path file;
    std::mutex mutex;
    bool reportedDamage = false;

    // The whole store: service -> account -> Base64 bytes. A missing folder or file is an empty store.
    Result<Json> load() {
        if (auto r = reassertMode(folder, kFolderMode); !r) return std::unexpected(r.error());
        if (auto r = reassertMode(file, kFileMode); !r) return std::unexpected(r.error());
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return Json::object();
            return failure("cannot read the keychain file " + file.string() + ": " + std::strerror(errno), errno);
        }
        std::string text;
        char buffer[8192];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                int code = errno;
                ::close(fd);
                return failure("cannot read the keychain file " + file.string() + ": " + std::strerror(code), code);
            }
            if (n == 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        Json store = Json::parse(text, nullptr, false);
        if (!wellFormed(store)) {
            // Said once: the same damage is met by every later call until someone repairs the file.
            if (!reportedDamage) {
                log::write("keychain", "the keychain file " + file.string() + " is damaged; it is left as it is");
                reportedDamage = true;
            }
            return failure("the keychain file " + file.string() + " is damaged");
        }
        return store;
    }

    static bool wellFormed(const Json& store) {
        if (store.is_discarded() || !store.is_object()) return false;
        for (auto& [service, items] : store.items()) {
            if (!items.is_object()) return false;
            for (auto& [account, value] : items.items()) {
                if (!value.is_string() || !decode(value.get<std::string>())) return false;
            }
        }
        return true;
    }

    Result<void> save(const Json& store) {
        if (auto r = paths::ensureDirectory(folder, kFolderMode); !r) return r;
        std::string text;
        try {
            text = store.dump();
        } catch (const Json::exception&) {
            // Only a service or account name that is not UTF-8 text gets here.
            return failure("a keychain item name is not valid UTF-8 text");
        }
        return paths::writeAtomically(file, text, kFileMode);
    }
};

FileKeychain::FileKeychain(fs::path folder) : folder_(std::move(folder)), impl_(std::make_shared<Impl>()) {
    impl_->folder = folder_;
    impl_->file = folder_ / "items.json";
}

Result<std::optional<std::string>> FileKeychain::doRead(std::string_view account, std::string_view service) {
    std::lock_guard guard(impl_->mutex);
    FolderLock lock(folder_);
    auto store = impl_->load();
    if (!store) return std::unexpected(store.error());
    auto items = store->find(std::string(service));
    if (items == store->end()) return std::nullopt;
    auto item = items->find(std::string(account));
    if (item == items->end()) return std::nullopt;
    return decode(item->get<std::string>());
}

Result<void> FileKeychain::doWrite(std::string_view account, std::string_view secret, std::string_view service) {
    std::lock_guard guard(impl_->mutex);
    if (auto made = paths::ensureDirectory(folder_, kFolderMode); !made) return made;
    FolderLock lock(folder_);
    auto store = impl_->load();
    if (!store) return std::unexpected(store.error());
    (*store)[std::string(service)][std::string(account)] = encode(secret);
    return impl_->save(*store);
}

Result<void> FileKeychain::doRemove(std::string_view account, std::string_view service) {
    std::lock_guard guard(impl_->mutex);
    FolderLock lock(folder_);
    auto store = impl_->load();
    if (!store) return std::unexpected(store.error());
    auto items = store->find(std::string(service));
    if (items == store->end() || items->erase(std::string(account)) == 0) return {};
    if (items->empty()) store->erase(items);
    return impl_->save(*store);
}

Result<std::map<std::string, std::string>> FileKeychain::doLoadAll(std::string_view service) {
    std::lock_guard guard(impl_->mutex);
    FolderLock lock(folder_);
    auto store = impl_->load();
    if (!store) return std::unexpected(store.error());
    std::map<std::string, std::string> all;
    if (auto items = store->find(std::string(service)); items != store->end()) {
        for (auto& [account, value] : items->items()) all[account] = *decode(value.get<std::string>());
    }
    return all;
}

}  // namespace kn
