#include "picture/store/shared_tile_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/keychain/keychain.h"

namespace kn {
namespace {

namespace fs = std::filesystem;

class MemoryKeychain : public Keychain {
    std::map<std::string, std::string> items_;

protected:
    Result<std::optional<std::string>> doRead(std::string_view a, std::string_view s) override {
        auto it = items_.find(std::string(s) + "/" + std::string(a));
        return it == items_.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    }
    Result<void> doWrite(std::string_view a, std::string_view secret, std::string_view s) override {
        items_[std::string(s) + "/" + std::string(a)] = std::string(secret);
        return {};
    }
    Result<void> doRemove(std::string_view, std::string_view) override { return {}; }
    Result<std::map<std::string, std::string>> doLoadAll(std::string_view) override { return items_; }
};

TEST(SharedTileStore, SessionsStoreLookUpAndCountThroughTheDecodersView) {
    dispatch::ManualClock clock;
    MemoryKeychain keychain;
    std::int64_t setting = 512;
    fs::path dir = fs::temp_directory_path() / ("kn_shared_tiles_" + std::to_string(getpid()));
    fs::remove_all(dir);
    SharedTileStore::setTestFolder(dir, {&keychain, [&] { return setting; }, [] { return false; }});

    auto store = SharedTileStore::store();
    ASSERT_TRUE(store);
    std::shared_ptr<TileStore::Client> client;
    store->requestClient("123456789", [&](std::shared_ptr<TileStore::Client> c) { client = std::move(c); });
    clock.runUntilIdle();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->storeID.size(), 40u);
    EXPECT_FALSE(client->summary);  // nothing kept yet

    DecoderTileStore decoder(client);
    TileStoreItem item;
    item.hash = 42;
    item.fine = true;
    item.w = item.h = 8;
    item.op = ScreenCodec::Op::webp;
    item.content = {1, 2, 3};
    decoder.put({item});
    clock.runUntilIdle();
    auto entry = decoder.lookup(42, 8, 8);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->opByte, 7);
    EXPECT_EQ(entry->flags, 1);
    EXPECT_FALSE(decoder.lookup(43, 8, 8));
    auto counts = client->takeCounts();
    EXPECT_EQ(counts.found, 1);
    EXPECT_EQ(counts.day, 1);
    EXPECT_EQ(counts.missing, 1);
    EXPECT_EQ(counts.kept, 1);
    EXPECT_GT(counts.keptBytes, 0);
    // The summary sent at the start knew nothing; a refresh knows the kept tile.
    bool refreshed = false;
    client->refreshSummary([&] { refreshed = true; });
    clock.runUntilIdle();
    EXPECT_TRUE(refreshed);
    ASSERT_TRUE(client->summary);
    EXPECT_EQ(client->ownTiles, 1);

    std::int64_t usage = -1;
    SharedTileStore::reportDiskUsage([&](std::int64_t bytes) { usage = bytes; });
    clock.runUntilIdle();
    EXPECT_EQ(usage, static_cast<std::int64_t>(fs::file_size(dir / "tiles.log")));

    // The setting at 0 switches the store off and empties it.
    setting = 0;
    EXPECT_FALSE(SharedTileStore::store());
    SharedTileStore::applySizeSetting();
    clock.runUntilIdle();
    EXPECT_FALSE(fs::exists(dir / "tiles.log"));
    EXPECT_FALSE(decoder.lookup(42, 8, 8));  // the old client's store no longer serves
    setting = 1;
    EXPECT_TRUE(SharedTileStore::store());
    client.reset();
    SharedTileStore::setTestFolder(std::nullopt, {});
    clock.runUntilIdle();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kn
