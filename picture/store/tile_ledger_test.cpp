#include "picture/store/tile_ledger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

namespace TL = TileLedger;
namespace fs = std::filesystem;
const std::string kStore = "0123456789abcdef0123456789abcdef00000001";

struct TileLedgerTest : ::testing::Test {
    dispatch::ManualClock clock;
    fs::path dir = fs::temp_directory_path() / ("kn_ledger_" + std::to_string(getpid()));
    TileLedgerTest() { fs::remove_all(dir); }
    ~TileLedgerTest() override { fs::remove_all(dir); }
};

TEST_F(TileLedgerTest, FixtureBytes) {
    // One tile, value 7, used now; the store ID "abcdefghijklmnop".
    std::uint32_t t = 0x01020304;
    auto bytes = TL::layout("abcdefghijklmnop", {{0x1122334455667788ull, 7}}, {}, {0x1122334455667788ull}, t);
    std::vector<std::uint8_t> expected = {'K', 'N', 'T', 'L', 1, 16};
    for (char c : std::string("abcdefghijklmnop")) expected.push_back(static_cast<std::uint8_t>(c));
    for (std::uint8_t b : {1, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 7, 4, 3, 2, 1}) expected.push_back(b);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(TL::fileName("123456789"), "06d5573923c6cdfc.tiles");  // FNV-1a 64, as Python computes it
}

TEST_F(TileLedgerTest, SaveAndOpenRules) {
    std::uint32_t t = TL::now();
    TL::Kept kept = {{1, 10}, {2, 20}, {3, 30}};
    TL::Times times = {{1, t - 2160001}, {2, t - 100}};  // 1 too old, 2 timed, 3 untimed (now)
    ASSERT_TRUE(TL::saveNow(dir, "viewer", kStore, kept, times, {}));
    auto ledger = TL::openNow(dir, "viewer", kStore);
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->kept, (TL::Kept{{2, 20}, {3, 30}}));
    EXPECT_EQ(ledger->times.at(3), t);
    // Used in the session: the time of the save, whatever it was.
    ASSERT_TRUE(TL::saveNow(dir, "viewer", kStore, kept, times, {1}));
    EXPECT_EQ(TL::openNow(dir, "viewer", kStore)->times.at(1), t);

    EXPECT_FALSE(TL::openNow(dir, "viewer", "0123456789abcdef0123456789abcdef00000002"));  // another store ID
    for (std::string bad : {std::string(15, 'a'), std::string(65, 'a'), std::string("0123456789abcdef-")}) {
        EXPECT_FALSE(TL::saveNow(dir, "other", bad, kept, times, {})) << bad;
        EXPECT_FALSE(TL::openNow(dir, "viewer", bad)) << bad;
    }
    EXPECT_FALSE(TL::saveNow(dir, "", kStore, kept, times, {}));
    // All too old: a ledger found with no tiles.
    ASSERT_TRUE(TL::saveNow(dir, "old", kStore, {{5, 1}}, {{5, t - 3000000}}, {}));
    auto old = TL::openNow(dir, "old", kStore);
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->kept.empty());
}

TEST_F(TileLedgerTest, TheNewest131072AreKept) {
    TL::Kept kept;
    TL::Times times;
    std::uint32_t t = TL::now();
    for (std::uint64_t h = 0; h <= 131072; ++h) {
        kept[h] = 1;
        times[h] = t - 1000 + static_cast<std::uint32_t>(h % 900) + (h == 77 ? 0 : 1);
    }
    times[77] = t - 2000;  // the oldest
    auto bytes = TL::layout(kStore, kept, times, {}, t);
    auto ledger = TL::parse(bytes, kStore, t);
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ledger->kept.size(), 131072u);
    EXPECT_FALSE(ledger->kept.contains(77));
}

TEST_F(TileLedgerTest, ShortOrOverlongFilesReadAsNone) {
    std::uint32_t t = TL::now();
    auto bytes = TL::layout(kStore, {{1, 1}, {2, 2}}, {}, {}, t);
    EXPECT_TRUE(TL::parse(bytes, kStore, t));
    auto shortByOne = bytes;
    shortByOne.pop_back();
    EXPECT_FALSE(TL::parse(shortByOne, kStore, t));
    auto tooMany = bytes;
    std::size_t countAt = 6 + kStore.size();
    tooMany[countAt] = 0x01;  // 131,073
    tooMany[countAt + 1] = 0x00;
    tooMany[countAt + 2] = 0x02;
    tooMany[countAt + 3] = 0x00;
    EXPECT_FALSE(TL::parse(tooMany, kStore, t));
    auto zero = TL::layout(kStore, {}, {}, {}, t);
    auto empty = TL::parse(zero, kStore, t);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->kept.empty());
    EXPECT_FALSE(TL::parse(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 5), kStore, t));
    auto version = bytes;
    version[4] = 2;
    EXPECT_FALSE(TL::parse(version, kStore, t));
}

TEST_F(TileLedgerTest, TheThirtyThirdFilePrunesTheOldest) {
    fs::create_directories(dir);
    std::ofstream(dir / "notes.txt") << "kept";
    auto base = fs::file_time_type::clock::now();
    for (int i = 0; i < 32; ++i) {
        std::string viewer = "viewer" + std::to_string(i);
        ASSERT_TRUE(TL::saveNow(dir, viewer, kStore, {{1, 1}}, {}, {}));
        fs::last_write_time(dir / TL::fileName(viewer), base - std::chrono::hours(100 - i));
    }
    ASSERT_TRUE(TL::saveNow(dir, "viewer32", kStore, {{1, 1}}, {}, {}));
    std::size_t ledgers = 0;
    for (auto& item : fs::directory_iterator(dir)) ledgers += item.path().extension() == ".tiles";
    EXPECT_EQ(ledgers, 32u);
    EXPECT_FALSE(fs::exists(dir / TL::fileName("viewer0")));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
}

}  // namespace
}  // namespace kn
