#include "picture/store/shared_tile_store.h"

#include <condition_variable>
#include <mutex>

#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"

namespace kn::SharedTileStore {

namespace {

constexpr std::int64_t kMiB = 1048576;

struct Slot {
    std::mutex lock;
    std::shared_ptr<TileStore> store;
    std::optional<std::filesystem::path> testFolder;
    std::optional<TileStore::Environment> testEnvironment;
};
Slot& slot() {
    static Slot s;
    return s;
}

bool validSetting(std::int64_t mb) { return mb >= 0 && mb <= INT64_MAX / kMiB && mb * kMiB > 0; }

std::shared_ptr<dispatch::Queue> utility() {
    static std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("kestrelon.tilestore.utility");
    return queue;
}

std::int64_t diskUsageOf(const std::optional<std::filesystem::path>& dir) {
    if (!dir) return 0;
    std::int64_t total = 0;
    for (const char* name : {"tiles.log", "tiles.index"}) {
        std::error_code error;
        auto size = std::filesystem::file_size(*dir / name, error);
        if (!error) total += static_cast<std::int64_t>(size);
    }
    return total;
}

}  // namespace

std::int64_t sizeSettingMB() {
    auto& defaults = UserDefaults::standard();
    return defaults.object("tileStoreMB") ? defaults.integer("tileStoreMB") : 512;
}

std::optional<std::filesystem::path> folder() {
    {
        std::lock_guard guard(slot().lock);
        if (slot().testFolder) return slot().testFolder;
    }
    auto caches = paths::caches();
    if (caches.empty()) return std::nullopt;
    return caches / "ch.halverstrand.kestrelon" / "Tiles";
}

void setTestFolder(std::optional<std::filesystem::path> f, TileStore::Environment environment) {
    std::lock_guard guard(slot().lock);
    slot().testFolder = std::move(f);
    slot().testEnvironment = std::move(environment);
    slot().store.reset();
}

std::shared_ptr<TileStore> store() {
    auto dir = folder();
    std::lock_guard guard(slot().lock);
    auto environment = slot().testEnvironment.value_or(TileStore::Environment{});
    std::int64_t mb = environment.sizeSettingMB ? environment.sizeSettingMB() : sizeSettingMB();
    if (!validSetting(mb) || !dir) return nullptr;
    if (!slot().store) {
        if (!environment.sizeSettingMB) environment.sizeSettingMB = sizeSettingMB;
        slot().store = TileStore::make(*dir, environment);
    }
    if (slot().store->facts().failedToOpen) return nullptr;
    return slot().store;
}

void applySizeSetting() {
    std::shared_ptr<TileStore> current;
    std::int64_t mb;
    {
        std::lock_guard guard(slot().lock);
        current = slot().store;
        auto& env = slot().testEnvironment;
        mb = env && env->sizeSettingMB ? env->sizeSettingMB() : sizeSettingMB();
    }
    if (!validSetting(mb)) {
        empty();
        return;
    }
    if (current) current->io().async([current] { current->enforceLimit(); });
}

void empty(std::function<void()> completion) {
    std::shared_ptr<TileStore> current;
    {
        std::lock_guard guard(slot().lock);
        current = std::move(slot().store);
    }
    auto dir = folder();
    auto finish = [completion = std::move(completion)]() mutable {
        if (completion) dispatch::mainQueue().async(std::move(completion));
    };
    if (current) {
        current->io().async([current, finish]() mutable {
            current->empty();
            finish();
        });
        return;
    }
    utility()->async([dir, finish]() mutable {
        if (dir) {
            std::error_code ignored;
            for (const char* name : {"tiles.log", "tiles.index", "tiles.log.new", "store.id"}) std::filesystem::remove(*dir / name, ignored);
        }
        finish();
    });
}

void saveSoon() {
    std::shared_ptr<TileStore> current;
    {
        std::lock_guard guard(slot().lock);
        current = slot().store;
    }
    if (current) current->io().async([current] { current->saveIndex(); });
}

void saveBeforeQuit() {
    std::shared_ptr<TileStore> current;
    {
        std::lock_guard guard(slot().lock);
        current = slot().store;
    }
    if (!current) return;
    auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto finished = std::make_shared<bool>(false);
    current->io().async([current, done, finished] {
        current->saveIndex();
        std::lock_guard guard(done->first);
        *finished = true;
        done->second.notify_all();
    });
    std::unique_lock guard(done->first);
    done->second.wait_for(guard, std::chrono::seconds(2), [&] { return *finished; });
}

void reportDiskUsage(std::function<void(std::int64_t)> completion) {
    auto dir = folder();
    utility()->async([dir, completion = std::move(completion)]() mutable {
        std::int64_t bytes = diskUsageOf(dir);
        dispatch::mainQueue().async([completion = std::move(completion), bytes] { completion(bytes); });
    });
}

}  // namespace kn::SharedTileStore

namespace kn {

std::optional<TileStoreClient::Entry> DecoderTileStore::lookup(std::uint64_t hash, std::int64_t w, std::int64_t h) {
    auto found = client_->store->lookup(hash, w, h, client_->machine);
    client_->noteLookup(found.has_value(), found ? found->lastUse : 0);
    if (!found) return std::nullopt;
    return Entry{found->op, std::move(found->content), static_cast<std::uint8_t>(found->fine ? 1 : 0)};
}

void DecoderTileStore::put(std::vector<TileStoreItem> items) {
    std::vector<TileStore::Item> converted;
    converted.reserve(items.size());
    for (auto& item : items) {
        converted.push_back({item.hash, item.fine, item.w, item.h, static_cast<std::uint8_t>(item.op), std::move(item.content), std::move(item.pixels)});
    }
    std::weak_ptr<TileStore::Client> weak = client_;
    client_->store->put(std::move(converted), client_->machine, [weak](std::int64_t count, std::int64_t bytes) {
        if (auto client = weak.lock()) client->noteKept(count, bytes);
    });
}

void DecoderTileStore::markUsed(std::vector<std::uint64_t> hashes) { client_->store->touch(std::move(hashes), client_->machine); }

}  // namespace kn
