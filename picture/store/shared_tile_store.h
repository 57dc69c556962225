#pragma once
// The process's one tile store, as the settings, the sessions and the quit reach it, and the tile store
// as the screen codec decoder of one session sees it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "picture/codec/decoder/screen_codec_decoder.h"
#include "picture/store/tile_store.h"

namespace kn::SharedTileStore {

// "tileStoreMB" (512 when unset).
std::int64_t sizeSettingMB();
// The Caches folder's "ch.halverstrand.kestrelon/Tiles"; none without a Caches folder.
std::optional<std::filesystem::path> folder();
// The store, made on first use for the folder (not opened); none when the setting switches the store
// off, without a folder, or when the store failed to open (until it is emptied).
std::shared_ptr<TileStore> store();
// After "tileStoreMB" changed: an invalid value empties and drops the store; else the limit is applied.
void applySizeSetting();
// Takes the store out of its slot and empties it (or the folder alone); the completion on the main queue.
void empty(std::function<void()> completion = nullptr);
// A checkpoint of the index soon (a session ended), or now with a wait of at most 2 s (the quit).
void saveSoon();
void saveBeforeQuit();
// Byte count of "tiles.log" and "tiles.index", to the completion on the main queue.
void reportDiskUsage(std::function<void(std::int64_t)> completion);

// Tests put the store elsewhere and give their own environment.
void setTestFolder(std::optional<std::filesystem::path> folder, TileStore::Environment environment);

}  // namespace kn::SharedTileStore

namespace kn {

// The decoder's view of the store for one remote computer.
class DecoderTileStore : public TileStoreClient {
public:
    explicit DecoderTileStore(std::shared_ptr<TileStore::Client> client) : client_(std::move(client)) {}
    std::optional<Entry> lookup(std::uint64_t hash, std::int64_t w, std::int64_t h) override;
    void put(std::vector<TileStoreItem> items) override;
    void markUsed(std::vector<std::uint64_t> hashes) override;
    const std::shared_ptr<TileStore::Client>& client() const { return client_; }

private:
    std::shared_ptr<TileStore::Client> client_;
};

}  // namespace kn
