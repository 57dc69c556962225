#include "picture/store/tile_store.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/keychain/keychain.h"

namespace kn {
namespace {

namespace fs = std::filesystem;
using Item = TileStore::Item;

// A keychain in memory that can be locked (every call fails) and can refuse writes.
class FakeKeychain : public Keychain {
public:
    std::map<std::string, std::string> items;
    bool locked = false, refuseWrites = false;

protected:
    Result<std::optional<std::string>> doRead(std::string_view account, std::string_view service) override {
        if (locked) return failure("the keyring is locked", 7);
        auto it = items.find(std::string(service) + "/" + std::string(account));
        if (it == items.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    Result<void> doWrite(std::string_view account, std::string_view secret, std::string_view service) override {
        if (locked || refuseWrites) return failure("refused", 9);
        items[std::string(service) + "/" + std::string(account)] = std::string(secret);
        return {};
    }
    Result<void> doRemove(std::string_view, std::string_view) override { return {}; }
    Result<std::map<std::string, std::string>> doLoadAll(std::string_view) override { return items; }
};

Item tile(std::uint64_t hash, std::size_t size = 40, bool fine = false) {
    Item item;
    item.hash = hash;
    item.fine = fine;
    item.w = 16;
    item.h = 16;
    item.op = 7;
    for (std::size_t i = 0; i < size; ++i) item.content.push_back(static_cast<std::uint8_t>(hash + i));
    return item;
}

struct TileStoreTest : ::testing::Test {
    dispatch::ManualClock clock{dispatch::ManualClock::defaultWallStart()};
    fs::path folder = fs::temp_directory_path() / ("kn_tiles_" + std::to_string(getpid()) + "_" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    FakeKeychain keychain;
    std::int64_t settingMB = 512;
    std::vector<std::string> lines;

    TileStoreTest() { fs::remove_all(folder); }
    ~TileStoreTest() override { fs::remove_all(folder); }

    std::shared_ptr<TileStore> open() {
        auto store = TileStore::make(folder, {&keychain, [this] { return settingMB; }, [] { return true; }});
        store->openIfNeeded();
        return store;
    }
    void append(TileStore& store, std::vector<Item> items, std::uint16_t m = 1) { store.append(items, m, nullptr); }
    std::uintmax_t logSize() { return fs::file_size(folder / "tiles.log"); }
    void truncateLog(std::uintmax_t size) { fs::resize_file(folder / "tiles.log", size); }
    void advance(std::chrono::seconds s) { clock.advance(s); }
};

TEST_F(TileStoreTest, KeptTilesComeBackAfterReopening) {
    auto store = open();
    ASSERT_TRUE(store->facts().ready);
    EXPECT_EQ(store->facts().id.size(), 32u);
    EXPECT_EQ(keychain.items.at("ch.halverstrand.kestrelon.tiles/tile-store").size(), 32u);
    std::int64_t written = 0, bytes = 0;
    store->append({tile(1), tile(2), tile(1)}, 1, [&](std::int64_t n, std::int64_t b) {
        written = n;
        bytes = b;
    });
    EXPECT_EQ(written, 2);  // the repeated hash is written once
    EXPECT_EQ(static_cast<std::uintmax_t>(bytes), logSize());
    EXPECT_EQ(store->facts().liveBytes, bytes);
    auto found = store->lookup(2, 16, 16, 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->content, tile(2).content);
    EXPECT_EQ(found->op, 7);
    store->saveIndex();
    append(*store, {tile(3)});  // after the checkpoint: found again by reading back
    std::string id = store->facts().id;
    store.reset();

    auto again = open();
    EXPECT_EQ(again->facts().entries, 3u);
    EXPECT_EQ(again->facts().id, id);
    for (std::uint64_t h : {1, 2, 3}) EXPECT_TRUE(again->lookup(h, 16, 16, 1)) << h;
}

TEST_F(TileStoreTest, EmptyContentIsNotKeptAndLaterRecordsSurvive) {
    auto store = open();
    Item empty = tile(5, 0);
    append(*store, {tile(4), empty, tile(6)});
    EXPECT_FALSE(store->entry(5));
    store.reset();
    auto again = open();
    EXPECT_TRUE(again->lookup(6, 16, 16, 1));
    EXPECT_EQ(again->facts().entries, 2u);
}

TEST_F(TileStoreTest, KeptCopiesRefreshOrAreReplacedByExactOnes) {
    auto store = open();
    append(*store, {tile(1, 40, true)}, 3);
    std::uintmax_t size = logSize();
    advance(std::chrono::seconds(100));
    append(*store, {tile(1, 40, true)}, 3);  // kept and fine: only the last use
    EXPECT_EQ(logSize(), size);
    EXPECT_EQ(store->entry(1)->lastUse, TileStore::clock());
    append(*store, {tile(1, 50, false)}, 4);  // an exact copy replaces the fine one, keeps machine 3, marked shared
    EXPECT_GT(logSize(), size);
    auto e = *store->entry(1);
    EXPECT_EQ(e.machine, 3);
    EXPECT_EQ(e.flags, 1);
    EXPECT_EQ(store->lookup(1, 16, 16, 3)->content.size(), 50u);
    // Pixels of the wrong count: the item's own content and op.
    Item odd = tile(9);
    odd.pixels = std::vector<std::uint32_t>(10, 0xff00ff00u);
    Item right = tile(10);
    right.pixels = std::vector<std::uint32_t>(256, 0xff00ff00u);
    append(*store, {odd, right});
    EXPECT_EQ(store->lookup(9, 16, 16, 1)->op, 7);
    EXPECT_EQ(store->lookup(10, 16, 16, 1)->op, 8);
}

TEST_F(TileStoreTest, LookupRules) {
    auto store = open();
    append(*store, {tile(1), tile(2)}, 3);
    advance(std::chrono::seconds(50));
    EXPECT_FALSE(store->lookup(1, 8, 16, 3));  // another width: none, the entry stays, its use is noted
    ASSERT_TRUE(store->entry(1));
    EXPECT_EQ(store->entry(1)->lastUse, TileStore::clock());
    auto found = store->lookup(1, 16, 16, 7);  // another machine: shared from now on
    ASSERT_TRUE(found);
    EXPECT_EQ(found->lastUse, TileStore::clock());  // the previous use
    EXPECT_EQ(store->entry(1)->flags & 1, 1);
    // A record that opens but carries another hash is damage: the entry goes.
    auto e2 = *store->entry(2);
    store->facts();
    {
        std::fstream log(folder / "tiles.log", std::ios::in | std::ios::out | std::ios::binary);
        std::vector<char> first(store->entry(1)->length + 4);
        log.read(first.data(), static_cast<std::streamsize>(first.size()));
        log.seekp(e2.offset - 4);
        log.write(first.data(), static_cast<std::streamsize>(first.size()));
    }
    EXPECT_FALSE(store->lookup(2, 16, 16, 3));
    EXPECT_FALSE(store->entry(2));
}

// The log cut or spoiled after its last checkpoint: every record before the damage comes back.
TEST_F(TileStoreTest, CrashTable) {
    std::vector<std::uintmax_t> ends;
    std::uintmax_t indexEnd;
    {
        auto store = open();
        append(*store, {tile(1), tile(2)});
        store->saveIndex();
        indexEnd = logSize();
        for (std::uint64_t h = 3; h <= 5; ++h) {
            append(*store, {tile(h, 30 + h)});
            ends.push_back(logSize());
        }
    }
    auto pristine = folder.string() + ".copy";
    fs::remove_all(pristine);
    fs::copy(folder, pristine);
    auto restore = [&] {
        fs::remove_all(folder);
        fs::copy(pristine, folder);
    };
    auto expectKept = [&](std::size_t records, const std::string& what) {
        auto store = open();
        EXPECT_EQ(store->facts().entries, records) << what;
        for (std::uint64_t h = 1; h <= records; ++h) EXPECT_TRUE(store->lookup(h, 16, 16, 1)) << what << " tile " << h;
        EXPECT_EQ(static_cast<std::uintmax_t>(store->facts().fileEnd), logSize()) << what;
    };
    // Cut at every byte of the last two records.
    for (std::uintmax_t cut = ends[0]; cut < ends[2]; ++cut) {
        restore();
        truncateLog(cut);
        expectKept(cut < ends[1] ? 3 : 4, "cut at " + std::to_string(cut));
    }
    for (int stray = 1; stray <= 3; ++stray) {
        restore();
        std::ofstream(folder / "tiles.log", std::ios::app | std::ios::binary) << std::string(static_cast<std::size_t>(stray), '\x07');
        expectKept(5, std::to_string(stray) + " stray bytes");
        EXPECT_EQ(logSize(), ends[2]);
    }
    // The index's log end lies past the log (a compaction's rename before its checkpoint): refused,
    // the whole log is read back.
    restore();
    truncateLog(indexEnd - 1);
    expectKept(1, "index past the log");
    // A record whose length field is below the smallest ends reading back there.
    restore();
    {
        std::fstream log(folder / "tiles.log", std::ios::in | std::ios::out | std::ios::binary);
        log.seekp(static_cast<std::streamoff>(ends[0]));
        log.put(10).put(0).put(0).put(0);
    }
    expectKept(3, "a short length field");
    // A changed key: nothing opens, the log is cut to nothing, a new identity.
    restore();
    keychain.items.clear();
    {
        auto store = open();
        EXPECT_EQ(store->facts().entries, 0u);
        EXPECT_EQ(logSize(), 0u);
    }
    fs::remove_all(pristine);
}

TEST_F(TileStoreTest, AnIndexEntryPastItsOwnEndIsRefusedWhole) {
    {
        auto store = open();
        append(*store, {tile(1), tile(2)});
        store->saveIndex();
    }
    // Rewrite the index with an entry that reaches past the log end it states.
    tilestore::Index index;
    index.logEnd = logSize();
    index.entries[1] = tilestore::Entry{4, 100000, 0, 1, 0};
    auto box = tilestore::seal(std::vector<std::uint8_t>(keychain.items.begin()->second.begin(), keychain.items.begin()->second.end()),
                               tilestore::indexPlaintext(index));
    std::ofstream(folder / "tiles.index", std::ios::binary).write(reinterpret_cast<const char*>(box->data()), static_cast<std::streamsize>(box->size()));
    auto store = open();
    EXPECT_EQ(store->facts().entries, 2u);  // read back from the log instead
    EXPECT_TRUE(store->lookup(2, 16, 16, 1));
}

TEST_F(TileStoreTest, KeyRules) {
    keychain.locked = true;
    auto locked = open();
    EXPECT_TRUE(locked->facts().failedToOpen);
    EXPECT_FALSE(fs::exists(folder / "tiles.log"));
    EXPECT_TRUE(keychain.items.empty());  // no key made over one that may exist

    keychain.locked = false;
    keychain.refuseWrites = true;
    EXPECT_TRUE(open()->facts().failedToOpen);
    keychain.refuseWrites = false;
    keychain.items["ch.halverstrand.kestrelon.tiles/tile-store"] = "short";
    EXPECT_TRUE(open()->facts().failedToOpen);
    EXPECT_EQ(keychain.items.begin()->second, "short");  // a key of the wrong size is not replaced
}

TEST_F(TileStoreTest, LimitTargets) {
    const std::int64_t MiB = 1048576;
    struct Case {
        const char* name;
        std::int64_t setting;
        std::map<std::uint16_t, std::int64_t> held, active, targets;
    } cases[] = {
        {"100/300/400 of 512", 512, {{1, 100 * MiB}, {2, 300 * MiB}, {3, 400 * MiB}}, {}, {{1, 100 * MiB}, {2, 192 * MiB}, {3, 192 * MiB}}},
        {"250/240 of 256", 256, {{1, 250 * MiB}, {2, 240 * MiB}}, {}, {{1, 96 * MiB}, {2, 96 * MiB}}},
        {"50/200/300 of 256", 256, {{1, 50 * MiB}, {2, 200 * MiB}, {3, 300 * MiB}}, {}, {{1, 50 * MiB}, {2, 71 * MiB}, {3, 71 * MiB}}},
        {"in use keeps all", 256, {{1, 50 * MiB}, {2, 400 * MiB}}, {{2, 1}}, {{1, 50 * MiB}, {2, 400 * MiB}}},
    };
    for (const Case& c : cases) EXPECT_EQ(TileStore::limitTargets(c.held, c.active, c.setting), c.targets) << c.name;
}

TEST_F(TileStoreTest, SizeLimitTrimsIdleMachinesOldestFirstAndCompacts) {
    settingMB = 1;  // C = P = 1 MiB
    auto store = open();
    std::vector<Item> batch;
    for (std::uint64_t h = 1; h <= 300; ++h) {
        batch.push_back(tile(h, 4000));
        if (batch.size() == 30) {
            store->setActive(2, 1);  // machine 2 is in use while machine 1 fills up
            append(*store, batch, h <= 150 ? 1 : 2);
            batch.clear();
            advance(std::chrono::seconds(1));
        }
    }
    auto facts = store->facts();
    EXPECT_GT(facts.machineBytes[2], 0);
    EXPECT_LE(facts.machineBytes[1], 1048576);  // trimmed, not the one in use
    EXPECT_FALSE(store->entry(1));                // the oldest went first
    EXPECT_TRUE(store->entry(150));
    EXPECT_TRUE(facts.epochs.contains(1));        // a trimmed machine gets a new epoch
    EXPECT_FALSE(facts.epochs.contains(2));
    EXPECT_LE(static_cast<std::int64_t>(logSize()), facts.liveBytes + 1048577);  // compacted
    for (std::uint64_t h = 151; h <= 300; ++h) ASSERT_TRUE(store->lookup(h, 16, 16, 2)) << h;
}

TEST_F(TileStoreTest, ExpiryAndAClockBefore1970Plus30Days) {
    auto store = open();
    append(*store, {tile(1)});
    advance(std::chrono::hours(24 * 29));
    append(*store, {tile(2)});
    advance(std::chrono::hours(24 * 2));
    store->expire();
    EXPECT_FALSE(store->entry(1));
    EXPECT_TRUE(store->entry(2));

    clock.setWallTime(dispatch::WallTime{} + std::chrono::hours(24 * 10));  // January 1970
    store->expire();
    EXPECT_TRUE(store->entry(2));
}

TEST_F(TileStoreTest, MachinesEpochsAndClientStoreIDs) {
    auto store = open();
    auto a = store->machineNumber("111111111"), b = store->machineNumber("222222222");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, 1);
    EXPECT_EQ(*b, 2);
    EXPECT_EQ(*store->machineNumber("111111111"), 1);
    std::string id = store->clientStoreID(*b);
    EXPECT_EQ(id, store->facts().id + "00000002");
    std::ifstream in(folder / "store.epochs");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "3\n1 1\n2 2\n");
}

TEST_F(TileStoreTest, SummaryOfOwnAndSharedTiles) {
    auto store = open();
    EXPECT_FALSE(store->buildSummary(1).summary);
    append(*store, {tile(1), tile(2, 40, true)}, 1);
    append(*store, {tile(3)}, 2);
    auto s = store->buildSummary(1);
    ASSERT_TRUE(s.summary);
    EXPECT_EQ(s.ownTiles, 2);
    EXPECT_EQ(s.summary->bytes.size(), 128u);
    EXPECT_TRUE(s.summary->contains(1));
    EXPECT_TRUE(s.summary->contains(2 ^ kFineKeyMask));
    EXPECT_FALSE(s.summary->contains(3));  // machine 2's, not shared
    store->lookup(3, 16, 16, 1);            // now shared
    EXPECT_TRUE(store->buildSummary(1).summary->contains(3));
    EXPECT_FALSE(s.quick);
}

// A child writing batches, checkpoints and compactions is killed at a random moment: every batch it
// reported written comes back whole.
TEST_F(TileStoreTest, SurvivesAKilledWriter) {
    open();  // the key, made here: the child's keychain is a copy
    for (int round = 0; round < 6; ++round) {
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(progress[0]);
            settingMB = 1;
            auto store = open();
            for (std::uint64_t batch = 0;; ++batch) {
                std::vector<Item> items;
                for (std::uint64_t i = 0; i < 20; ++i) items.push_back(tile(round * 1000000 + batch * 20 + i + 1, 9000));
                append(*store, items);
                clock.setWallTime(clock.wallNow() + std::chrono::seconds(1));  // newer batches are used later
                if (batch % 3 == 0) store->saveIndex();
                std::uint64_t done = batch + 1;
                if (write(progress[1], &done, sizeof done) != sizeof done) _exit(1);
            }
        }
        close(progress[1]);
        // The next child starts from this clock: past every use this child can have noted.
        clock.setWallTime(clock.wallNow() + std::chrono::hours(1));
        usleep(static_cast<useconds_t>(30000 + round * 40000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        std::uint64_t reported = 0, value;
        while (read(progress[0], &value, sizeof value) == sizeof value) reported = value;
        close(progress[0]);
        settingMB = 512;
        auto store = open();
        EXPECT_EQ(static_cast<std::uintmax_t>(store->facts().fileEnd), logSize());
        // Every entry still there reads back whole; the last reported batch is among them (the 1 MiB
        // limit may have dropped older ones).
        std::size_t found = 0;
        for (std::uint64_t i = 0; i < reported * 20; ++i) {
            std::uint64_t h = round * 1000000 + i + 1;
            if (!store->entry(h)) continue;
            ASSERT_TRUE(store->lookup(h, 16, 16, 1)) << "round " << round << " tile " << h;
            ++found;
        }
        if (reported > 0) {
            std::uint64_t newest = 0;
            for (std::uint64_t i = 0; i < reported * 20 + 40; ++i)
                if (store->entry(round * 1000000 + i + 1)) newest = i + 1;
            for (std::uint64_t i = (reported - 1) * 20; i < reported * 20; ++i)
                EXPECT_TRUE(store->entry(round * 1000000 + i + 1)) << "round " << round << " reported " << reported << " newest " << newest
                                                                   << " entries " << store->facts().entries;
        }
        EXPECT_GT(found + (reported == 0), 0u);
    }
}

}  // namespace
}  // namespace kn
