#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include "picture/codec/codec_zstd.h"

namespace kn {
namespace {

using ScreenCodec::ZstdStream;
using ScreenCodec::ZstdUnstream;

CodecBytes screenLike(std::size_t size, unsigned seed) {
    CodecBytes out(size);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(i % 64 < 48 ? 0x20 : random() % 8);
    }
    return out;
}

TEST(CodecZstdTest, OneShotPackShrinksOrDeclines) {
    EXPECT_EQ(zstdPack({}), CodecBytes{});
    CodecBytes noise(1000);
    std::mt19937 random(1);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(random());
    }
    EXPECT_FALSE(zstdPack(noise));
    auto zeros = zstdPack(CodecBytes(1000, 0));
    ASSERT_TRUE(zeros);
    EXPECT_LT(zeros->size(), 30u);
    EXPECT_EQ(compress::zstdDecompress(*zeros, 1000), CodecBytes(1000, 0));
}

TEST(CodecZstdTest, RepeatedBodiesShrinkAndUnpackInOrderOnly) {
    ZstdStream stream;
    ZstdUnstream unstream;
    const CodecBytes body = screenLike(10'000, 3);
    auto first = stream.pack(body);
    auto second = stream.pack(body);
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)[0], 0);
    EXPECT_EQ((*second)[0], 1);
    EXPECT_LT(second->size() * 10, first->size());

    EXPECT_FALSE(unstream.unpack(*second, 10'000));  // out of order: refused on the counter
    EXPECT_EQ(unstream.count(), 0);
    EXPECT_EQ(unstream.unpack(*first, 10'000), body);
    EXPECT_EQ(unstream.unpack(*second, 10'000), body);
    EXPECT_EQ(unstream.count(), 2);
}

TEST(CodecZstdTest, RefusalsLeaveTheCounter) {
    ZstdStream stream;
    EXPECT_FALSE(stream.pack({}));  // an empty body is never packed
    EXPECT_EQ(stream.count(), 0);
    const CodecBytes body = screenLike(5000, 4);
    auto packed = stream.pack(body);
    ASSERT_TRUE(packed);

    const CodecBytes counterOnly = {0};
    struct Case {
        const char* name;
        CodecBytes packed;
        std::uint32_t expected;
    };
    const Case refused[] = {
        {"counter only", counterOnly, 10},
        {"length 0", *packed, 0},
        {"length over the cap", *packed, ScreenCodec::kMaxRawLength + 1},
    };
    for (const auto& c : refused) {
        ZstdUnstream unstream;
        EXPECT_FALSE(unstream.unpack(c.packed, c.expected)) << c.name;
        EXPECT_EQ(unstream.count(), 0) << c.name;
        EXPECT_EQ(unstream.unpack(*packed, 5000), body) << c.name;  // nothing disturbed
    }
    for (std::uint32_t wrong : {4999u, 5001u}) {
        ZstdUnstream unstream;
        EXPECT_FALSE(unstream.unpack(*packed, wrong));
        EXPECT_EQ(unstream.count(), 0);
    }
}

TEST(CodecZstdTest, CounterWrapsAfter256MessagesAndResetStartsOver) {
    ZstdStream stream;
    ZstdUnstream unstream;
    for (int i = 0; i < 300; ++i) {
        const CodecBytes body = screenLike(200 + i, static_cast<unsigned>(i % 5));
        auto packed = stream.pack(body);
        ASSERT_TRUE(packed);
        EXPECT_EQ((*packed)[0], static_cast<std::uint8_t>(i));
        ASSERT_EQ(unstream.unpack(*packed, static_cast<std::uint32_t>(body.size())), body) << i;
    }
    stream.reset();
    unstream.reset();
    const CodecBytes body = screenLike(3000, 9);
    auto packed = stream.pack(body);
    ASSERT_TRUE(packed);
    EXPECT_EQ((*packed)[0], 0);
    EXPECT_EQ(unstream.unpack(*packed, 3000), body);
}

// The messages without their counter bytes, one after another, are a plain zstd stream: the zstd
// command decodes them to the bodies in order (the frame is never ended, so it reports the end as cut).
TEST(CodecZstdTest, StreamMessagesAreWhatTheZstdCommandReads) {
    ZstdStream stream;
    CodecBytes joined, expected;
    for (int i = 0; i < 6; ++i) {
        const CodecBytes body = screenLike(4000 + 1000 * i, static_cast<unsigned>(i % 2));
        auto packed = stream.pack(body);
        ASSERT_TRUE(packed);
        joined.insert(joined.end(), packed->begin() + 1, packed->end());
        expected.insert(expected.end(), body.begin(), body.end());
    }
    const auto path = std::filesystem::temp_directory_path() / ("kn_codec_stream_" + std::to_string(getpid()) + ".zst");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(joined.data()),
                                                 static_cast<std::streamsize>(joined.size()));
    FILE* pipe = popen(("zstd -dc '" + path.string() + "' 2>/dev/null").c_str(), "r");
    ASSERT_TRUE(pipe);
    CodecBytes decoded;
    std::uint8_t buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
        decoded.insert(decoded.end(), buffer, buffer + n);
    }
    pclose(pipe);
    std::filesystem::remove(path);
    EXPECT_EQ(decoded, expected);
}

}  // namespace
}  // namespace kn
