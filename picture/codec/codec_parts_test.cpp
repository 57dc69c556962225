#include <gtest/gtest.h>

#include <random>

#include "picture/codec/codec_parts.h"

namespace kn::ScreenCodec {
namespace {

CodecBytes noise(std::size_t size, unsigned seed = 1) {
    CodecBytes b(size);
    std::mt19937 random(seed);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(random());
    }
    return b;
}

TEST(CodecPartsTest, SetupRoundTripAndOptionalTail) {
    ScreenCodec::Setup setup;
    setup.generation = 7;
    setup.width = 1000;
    setup.height = 700;
    setup.reduction = 2;
    setup.icc = {1, 2, 3};
    setup.scrollBack = true;
    const CodecBytes message = setupMessage(setup);
    EXPECT_EQ(message.size(), 18u + 3u);
    auto read = readSetup(message);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->generation, 7);
    EXPECT_EQ(read->width, 1000);
    EXPECT_EQ(read->cacheSlots, 16'384u);
    EXPECT_EQ(read->reduction, 2);
    EXPECT_EQ(read->icc, (CodecBytes{1, 2, 3}));
    EXPECT_TRUE(read->scrollBack);

    // An empty profile: length 0 and the last byte directly after it.
    setup.icc.clear();
    const CodecBytes plain = setupMessage(setup);
    EXPECT_EQ(plain.size(), 18u);
    EXPECT_EQ(plain[17], 1);

    // Without the optional tail: reduction 0, no profile, no scroll-back.
    const CodecBytes bare(message.begin(), message.begin() + 12);
    auto minimal = readSetup(bare);
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->reduction, 0);
    EXPECT_TRUE(minimal->icc.empty());
    EXPECT_FALSE(minimal->scrollBack);

    // A profile longer than the message: only its length is consumed, the next byte is the flag.
    CodecBytes cut(message.begin(), message.begin() + 13);
    appendUInt32LE(500, cut);
    cut.push_back(1);
    auto shortProfile = readSetup(cut);
    ASSERT_TRUE(shortProfile);
    EXPECT_TRUE(shortProfile->icc.empty());
    EXPECT_TRUE(shortProfile->scrollBack);
}

TEST(CodecPartsTest, SetupBounds) {
    struct Case {
        std::uint16_t width, height, tile;
        bool taken;
        bool logged;
    };
    const Case cases[] = {
        {1920, 1080, 64, true, false},     {0, 1080, 64, false, false},      {1920, 0, 64, false, false},
        {1920, 1080, 0, false, false},     {1920, 1080, 32, false, true},    {16'384, 64, 64, true, false},
        {16'385, 64, 64, false, true},     {16'384, 16'320, 64, true, false},  // 256 x 255 tiles
        {16'384, 16'384, 64, false, true},  // 65,536 tiles: 0xFFFF would be a tile
    };
    for (const auto& c : cases) {
        ScreenCodec::Setup setup;
        setup.width = c.width, setup.height = c.height, setup.tile = c.tile;
        auto read = readSetup(setupMessage(setup));
        EXPECT_EQ(read.has_value(), c.taken) << c.width << "x" << c.height << "/" << c.tile;
        if (!read) {
            EXPECT_EQ(!read.error().logLine.empty(), c.logged) << c.width << "x" << c.height << "/" << c.tile;
        }
    }
    ScreenCodec::Setup small;
    small.width = small.height = 100;
    const CodecBytes full = setupMessage(small);
    for (std::size_t n = 0; n < 12; ++n) {
        EXPECT_FALSE(readSetup(CodecView(full).first(n))) << n;
    }
    CodecBytes wrongKind = full;
    wrongKind[0] = 1;
    EXPECT_FALSE(readSetup(wrongKind));
}

TEST(CodecPartsTest, UnpackBodyByFlags) {
    const CodecBytes raw(5000, 0x41);
    const CodecBytes zstd = *zstdPack(raw);
    CodecBytes oneShort(raw.begin(), raw.end() - 1);
    const CodecBytes zstdShort = *zstdPack(oneShort);
    struct Case {
        const char* name;
        CodecBytes batch;
        std::uint8_t flags;
        std::uint32_t rawLength;
        std::optional<CodecBytes> expected;
    };
    const Case cases[] = {
        {"zstd", zstd, 0x10, 5000, raw},
        {"zstd with columns and complete", zstd, 0x31, 5000, raw},
        {"zstd one byte short", zstdShort, 0x10, 5000, std::nullopt},
        {"zstd one byte long", zstd, 0x10, 4999, std::nullopt},
        {"raw length 0 on zstd: as is", zstd, 0x10, 0, zstd},
        {"raw length 0 on no compression bit: as is", zstd, 0x00, 0, zstd},
        {"stored at its own length", raw, 0x02, 17, raw},
        {"stored over the cap", raw, 0x02, kMaxRawLength + 1, raw},
        {"zstd over the cap", zstd, 0x10, kMaxRawLength + 1, std::nullopt},
        {"no compression bit", zstd, 0x00, 5000, std::nullopt},
        {"columns, no compression bit", zstd, 0x20, 5000, std::nullopt},
        {"corrupt zstd", noise(100), 0x10, 5000, std::nullopt},
        {"stream without a stream", zstd, 0x40, 5000, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unpackBody(c.batch, c.flags, nullptr, c.rawLength), c.expected) << c.name;
    }

    ZstdStream stream;
    ZstdUnstream unstream;
    auto first = stream.pack(raw);
    auto second = stream.pack(raw);
    EXPECT_FALSE(unpackBody(*second, 0x50, &unstream, 5000));  // counter 1 while 0 is expected
    EXPECT_EQ(unpackBody(*first, 0x50, &unstream, 5000), raw);
    EXPECT_EQ(unpackBody(*second, 0x71, &unstream, 5000), raw);
}

TEST(CodecPartsTest, PackBodyChoosesTheShorterForm) {
    // An empty body packs to nothing at all.
    Packed empty = packBody({}, nullptr, true);
    EXPECT_TRUE(empty.bytes.empty());
    EXPECT_EQ(empty.flags, 0x10);
    EXPECT_EQ(empty.rawCount, 0u);

    const CodecBytes text(3000, 'a');
    Packed zstd = packBody(text, nullptr, true);
    EXPECT_EQ(zstd.flags, 0x10);
    EXPECT_EQ(zstd.rawCount, 3000u);
    EXPECT_EQ(unpackBody(zstd.bytes, zstd.flags, nullptr, zstd.rawCount), text);

    const CodecBytes random = noise(3000);
    EXPECT_EQ(packBody(random, nullptr, true).flags, 0x02);
    // Without zstd the body is stored: the forms without a compression bit are never written.
    Packed stored = packBody(text, nullptr, false);
    EXPECT_EQ(stored.flags, 0x02);
    EXPECT_EQ(stored.bytes, text);

    // The column layout: a stand-in transform whose output has a chosen length.
    auto transformTo = [](std::size_t length) {
        return ColumnTransform([length](CodecView) { return std::optional<CodecBytes>(noise(length, 9)); });
    };
    const CodecBytes small = noise(1000, 2);  // does not shrink under zstd: stored at 1000 bytes
    EXPECT_EQ(packBody(small, transformTo(999), true).flags, 0x22);   // strictly shorter wins
    EXPECT_EQ(packBody(small, transformTo(1000), true).flags, 0x02);  // a tie keeps the plain body
    EXPECT_EQ(packBody(small, transformTo(999), false).flags, 0x22);
    const CodecBytes large = noise(3000, 3);  // above 2,048: the layout is taken without comparing
    Packed columns = packBody(large, transformTo(3100), true);
    EXPECT_EQ(columns.flags, 0x22);
    EXPECT_EQ(columns.rawCount, 3100u);
    auto zeros = ColumnTransform([](CodecView) { return std::optional<CodecBytes>(CodecBytes(4000, 0)); });
    EXPECT_EQ(packBody(large, zeros, true).flags, 0x30);
    auto declines = ColumnTransform([](CodecView) { return std::optional<CodecBytes>(); });
    EXPECT_EQ(packBody(text, declines, true).flags, 0x10);
}

TEST(CodecPartsTest, CuttingIntoMessages) {
    Packed empty{{}, 0, 0x10};
    auto one = cutPart(empty, 3, 9, true, kPartMessageBytes);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], (CodecBytes{1, 3, 9, 0, 0, 0, 0x11, 0, 0, 0, 0}));

    Packed big{noise(50'000), 70'000, 0x30};
    auto blocks = cutPart(big, 1, 5, true, kBlocksPartMessageBytes);
    ASSERT_EQ(blocks.size(), 13u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(blocks[i][6], 0x38);
        EXPECT_EQ(blocks[i].size(), kPartHeaderBytes + 4000);
    }
    EXPECT_EQ(blocks[12][6], 0x31);
    EXPECT_EQ(blocks[12].size(), kPartHeaderBytes + 2000);
    auto plain = cutPart(big, 1, 5, false, kPartMessageBytes);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[2].size(), kPartHeaderBytes + 2000);
    EXPECT_EQ(plain[2][6], 0x30);
    Packed withComplete{noise(10), 10, 0x03};
    EXPECT_EQ(cutPart(withComplete, 1, 1, false, 4)[0][6], 0x0A);  // complete and the 0x04 bit cleared

    // The gatherer puts the same batch back together.
    PartGatherer gatherer;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        auto header = readPartHeader(blocks[i]);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->rawLength, 70'000u);
        EXPECT_EQ(gatherer.take(*header), i + 1 < blocks.size() ? PartGatherer::Outcome::gathering
                                                                : PartGatherer::Outcome::batch);
    }
    EXPECT_TRUE(std::ranges::equal(gatherer.batch(), big.bytes));
}

TEST(CodecPartsTest, GatheringAcrossFramesAndItsBound) {
    auto part = [](std::uint32_t frame, std::uint8_t flags, const CodecBytes& body) {
        return PartHeader{1, frame, flags, 0, CodecView(body)};
    };
    const CodecBytes a = {1, 2}, b = {3}, c = {4, 5};
    PartGatherer gatherer;
    EXPECT_EQ(gatherer.take(part(7, 0x0A, a)), PartGatherer::Outcome::gathering);
    EXPECT_EQ(gatherer.take(part(7, 0x0A, b)), PartGatherer::Outcome::gathering);
    EXPECT_EQ(gatherer.take(part(7, 0x03, c)), PartGatherer::Outcome::batch);
    EXPECT_TRUE(std::ranges::equal(gatherer.batch(), CodecBytes{1, 2, 3, 4, 5}));

    // Slices of frame 7, then frame 8: the frame-7 bytes are dropped and frame 8 is read alone.
    EXPECT_EQ(gatherer.take(part(7, 0x0A, a)), PartGatherer::Outcome::gathering);
    EXPECT_EQ(gatherer.take(part(8, 0x02, c)), PartGatherer::Outcome::batch);
    EXPECT_TRUE(std::ranges::equal(gatherer.batch(), c));

    // A batch that grows past the bound is damaged and gone; the next one starts clean.
    PartGatherer bounded(4);
    EXPECT_EQ(bounded.take(part(1, 0x0A, a)), PartGatherer::Outcome::gathering);
    EXPECT_EQ(bounded.take(part(1, 0x0A, b)), PartGatherer::Outcome::gathering);
    EXPECT_EQ(bounded.take(part(1, 0x0A, c)), PartGatherer::Outcome::damaged);
    EXPECT_EQ(bounded.take(part(1, 0x02, b)), PartGatherer::Outcome::batch);
    EXPECT_TRUE(std::ranges::equal(bounded.batch(), b));

    EXPECT_FALSE(readPartHeader(CodecBytes{1, 1, 0, 0, 0, 0, 2, 0, 0, 0}));  // rawLength cut short
    EXPECT_FALSE(readPartHeader(CodecBytes{3, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace kn::ScreenCodec
