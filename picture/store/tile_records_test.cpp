#include "picture/store/tile_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

namespace kn::tilestore {
namespace {

void put64(Bytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

TEST(TileRecords, RecordsRoundTripAndShortOrForeignOnesAreRefused) {
    Record r{0x1122334455667788ull, 2, 64, 32, 8, 7, {1, 2, 3}};
    Bytes plain = recordPlaintext(r);
    EXPECT_EQ(plain.size(), 18u);
    EXPECT_EQ(plain[0], 1);
    EXPECT_EQ(plain[1], 0x88);
    EXPECT_EQ(plain[13], 7);
    auto back = parseRecord(plain);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hash, r.hash);
    EXPECT_EQ(back->payload, r.payload);
    EXPECT_FALSE(parseRecord(ByteView(plain).first(14)));
    plain[0] = 2;
    EXPECT_FALSE(parseRecord(plain));

    Bytes key(32, 7), other(32, 8);
    auto box = seal(key, recordPlaintext(r));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->size(), 18u + 28);
    EXPECT_TRUE(open(key, *box));
    EXPECT_FALSE(open(other, *box));
    (*box)[20] ^= 1;
    EXPECT_FALSE(open(key, *box));
    EXPECT_FALSE(open(key, ByteView(*box).first(27)));
}

TEST(TileRecords, IndexRoundTripAndRefusals) {
    Index index;
    index.logEnd = 1000;
    index.machines[42] = Machine{1, 99};
    index.entries[7] = Entry{4, 100, 5, 1, 3};
    index.entries[8] = Entry{108, 200, 6, 1, 0};
    Bytes plain = indexPlaintext(index);
    EXPECT_EQ(plain.size(), 5u + 8 + 2 + 14 + 4 + 2 * 23);
    auto back = parseIndex(plain);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->logEnd, 1000u);
    EXPECT_EQ(back->machines, index.machines);
    EXPECT_EQ(back->entries, index.entries);

    Bytes trailing = plain;
    trailing.push_back(9);
    EXPECT_TRUE(parseIndex(trailing));

    // One entry: hash 5, then hash 5 again later (the later wins).
    Bytes twice = {'K', 'N', 'T', 'S', 1};
    put64(twice, 500, 8);
    put64(twice, 0, 2);
    put64(twice, 2, 4);
    for (std::uint32_t length : {50u, 60u}) {
        put64(twice, 5, 8);
        put64(twice, 4, 4);
        put64(twice, length, 4);
        put64(twice, 0, 4);
        put64(twice, 1, 2);
        put64(twice, 0, 1);
    }
    auto dup = parseIndex(twice);
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->entries.at(5).length, 60u);

    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = plain;
        b[at] = value;
        return b;
    };
    Bytes pastEnd = plain;
    pastEnd[5] = 10;  // log end 10: the entries lie past it
    pastEnd[6] = 0;
    Bytes hugeCount = plain;
    std::size_t countAt = 5 + 8 + 2 + 14;
    for (int i = 0; i < 4; ++i) hugeCount[countAt + i] = 0xFF;
    Bytes manyMachines = plain;
    manyMachines[13] = 0xFF;
    manyMachines[14] = 0xFF;
    struct Case {
        const char* name;
        Bytes bytes;
    } refused[] = {
        {"empty", {}},
        {"four bytes", {'K', 'N', 'T', 'S'}},
        {"magic", with(0, 'X')},
        {"version", with(4, 2)},
        {"header cut", Bytes(plain.begin(), plain.begin() + 10)},
        {"machines past the end", manyMachines},
        {"entry count past the end", hugeCount},
        {"entry cut", Bytes(plain.begin(), plain.end() - 1)},
        {"entry past the log end", pastEnd},
    };
    for (const Case& c : refused) EXPECT_FALSE(parseIndex(c.bytes)) << c.name;
}

TEST(TileRecords, EpochsTable) {
    struct Case {
        const char* text;
        std::uint32_t next;
        std::map<std::uint16_t, std::uint32_t> epochs;
    } cases[] = {
        {"5\n1 3\n2 4\n", 5, {{1, 3}, {2, 4}}},
        {"1 3\n2 7\n", 8, {{1, 3}, {2, 7}}},  // no header: largest + 1
        {"0\n", 1, {}},
        {"", 1, {}},
        {"abc\n3 x\n70000 1\n 4   9 \n\n4 10\n", 11, {{4, 10}}},
        {"2\n1 4294967295\n", 2, {{1, 4294967295u}}},  // largest + 1 wraps to 0
    };
    for (const Case& c : cases) {
        Epochs e = parseEpochs(c.text);
        EXPECT_EQ(e.next, c.next) << c.text;
        EXPECT_EQ(e.epochs, c.epochs) << c.text;
    }
    EXPECT_EQ(formatEpochs(Epochs{{{1, 3}, {2, 4}}, 5}), "5\n1 3\n2 4\n");
}

TEST(TileRecords, StoreIDAndMachineKey) {
    EXPECT_TRUE(validStoreID("0123456789abcdefABCDEF0123456789"));
    EXPECT_FALSE(validStoreID("0123456789abcdef0123456789abcdef\n"));
    EXPECT_FALSE(validStoreID("0123456789abcde"));
    EXPECT_FALSE(validStoreID(std::string(65, 'a')));
    EXPECT_FALSE(validStoreID("0123456789abcdef-"));
    // The outside reference: Python's hashlib.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen("python3 -c \"import hashlib,struct;print(struct.unpack('<Q',hashlib.sha256(b'kestrelon-tiles:123456789').digest()[:8])[0])\"", "r"),
        pclose);
    ASSERT_TRUE(pipe);
    char line[64] = {};
    ASSERT_TRUE(fgets(line, sizeof line, pipe.get()));
    EXPECT_EQ(machineKey("123456789"), std::stoull(line));
}

}  // namespace
}  // namespace kn::tilestore
