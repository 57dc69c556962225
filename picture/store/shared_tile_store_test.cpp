#include "picture/store/shared_tile_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "picture/codec/codec_parts.h"
#include "picture/codec/codec_records.h"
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

// Two sessions with one remote computer through real decoders: the first keeps a tile the host marked, the
// second draws it from the store by its hash alone; the client's counters follow both.
TEST(SharedTileStore, ADecoderKeepsTilesThatALaterSessionDrawsFromDisk) {
    using namespace ScreenCodec;
    dispatch::ManualClock clock;
    MemoryKeychain keychain;
    fs::path dir = fs::temp_directory_path() / ("kn_shared_tiles_decoder_" + std::to_string(getpid()));
    fs::remove_all(dir);
    SharedTileStore::setTestFolder(dir, {&keychain, [] { return std::int64_t{512}; }, [] { return false; }});
    std::shared_ptr<TileStore::Client> client;
    SharedTileStore::store()->requestClient("123456789", [&](std::shared_ptr<TileStore::Client> c) { client = std::move(c); });
    clock.runUntilIdle();
    ASSERT_TRUE(client);

    constexpr std::uint32_t kRed = 0xFFFF0000u;
    auto session = [&](const CodecBytes& body, std::vector<CodecBytes>& sent) {
        auto decoder = ScreenCodecDecoder::make();
        decoder->send = [&sent](CodecBytes m) { sent.push_back(std::move(m)); };
        decoder->setStoreClient(std::make_shared<DecoderTileStore>(client));
        ScreenCodec::Setup setup;
        setup.generation = 3;
        setup.width = 128;
        setup.height = 64;
        decoder->receive(setupMessage(setup));
        decoder->receive(cutPart(Packed{body, static_cast<std::uint32_t>(body.size()), kFlagStored}, 3, 1, true, kPartMessageBytes).front());
        clock.runUntilIdle();
        return decoder;
    };

    // Both tiles are candidates; the keep list names only tile 0.
    CodecBytes first;
    appendTileRecord(first, 0, opByte(Op::solid, true), 0x5151);
    appendSolidBody(first, 0x00, 0x00, 0xFF);
    appendTileRecord(first, 1, opByte(Op::solid, true), 0x6161);
    appendSolidBody(first, 0xFF, 0x00, 0x00);
    appendKeepList(first, {0});
    std::vector<CodecBytes> sent;
    session(first, sent);
    auto counts = client->takeCounts();
    EXPECT_EQ(counts.kept, 1);
    EXPECT_GT(counts.keptBytes, 0);
    EXPECT_EQ(counts.found, 0);

    // The next session: the kept tile drawn from disk onto tile 1, the other asked of the host again.
    CodecBytes second;
    appendTileRecord(second, 1, opByte(Op::stored), 0x5151);
    appendTileRecord(second, 0, opByte(Op::stored), 0x6161);
    sent.clear();
    auto decoder = session(second, sent);
    const auto& state = decoder->state();
    const auto& surface = *state.surfaces[static_cast<std::size_t>(state.backLocked ? state.back : state.front)];
    EXPECT_EQ(surface.row(10)[64 + 10], kRed);
    EXPECT_EQ(state.wrong, (std::set<std::int64_t>{0}));
    bool resent = false;
    for (const auto& m : sent) resent = resent || (m[0] == 4 && m.size() == 4 + 10);
    EXPECT_TRUE(resent);
    counts = client->takeCounts();
    EXPECT_EQ(counts.found, 1);
    EXPECT_EQ(counts.missing, 1);
    EXPECT_EQ(counts.kept, 0);

    decoder.reset();
    client.reset();
    SharedTileStore::setTestFolder(std::nullopt, {});
    clock.runUntilIdle();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kn
