#include <gtest/gtest.h>

#include <functional>

#include "platform/compress/compress.h"
#include "platform/compress/test_support.h"

namespace kn::compress {
namespace {

using test::bytes;
using test::fixture;

using Decoder = std::function<Result<Bytes>(ByteView, std::size_t)>;
using Encoder = std::function<Result<Bytes>(ByteView, int)>;

struct Format {
    const char* name;
    Framing framing;
    Encoder encode;
    Decoder decode;
    const char* oracleFixture;  // made by Python's zlib module
};

const Format kFormats[] = {
    {"raw", Framing::raw, deflateRaw, inflateRaw, "text.deflate"},
    {"zlib", Framing::zlib, zlibCompress, zlibDecompress, "text.zlib"},
};

TEST(DeflateTest, DecodesOracleFixturesUpToExactlyTheLimit) {
    const Bytes text = fixture("text.txt");
    for (const auto& f : kFormats) {
        SCOPED_TRACE(f.name);
        const Bytes packed = fixture(f.oracleFixture);
        auto out = f.decode(packed, text.size());
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(*out, text);

        auto over = f.decode(packed, text.size() - 1);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().code, outputTooLarge);
        EXPECT_EQ(over.error().domain, kErrorDomain);
    }
}

TEST(DeflateTest, RoundTripsAtEveryLevel) {
    const Bytes inputs[] = {{}, bytes("x"), test::textLike(70'000), test::randomBytes(50'000), Bytes(1 << 20, 0)};
    for (const auto& f : kFormats) {
        for (int level : {kDeflateDefaultLevel, 0, 1, 9}) {
            for (const auto& input : inputs) {
                SCOPED_TRACE(std::string(f.name) + " level " + std::to_string(level) + " size " +
                             std::to_string(input.size()));
                auto packed = f.encode(input, level);
                ASSERT_TRUE(packed) << packed.error().message;
                auto out = f.decode(*packed, input.size());
                ASSERT_TRUE(out) << out.error().message;
                EXPECT_EQ(*out, input);
                if (!input.empty()) {
                    auto over = f.decode(*packed, input.size() - 1);
                    ASSERT_FALSE(over);
                    EXPECT_EQ(over.error().code, outputTooLarge);
                }
            }
        }
    }
}

TEST(DeflateTest, FramingsAreNotInterchangeable) {
    const Bytes text = fixture("text.txt");
    const Bytes raw = *deflateRaw(text);
    const Bytes wrapped = *zlibCompress(text);
    // The zlib form is the raw form with a two-byte header and a four-byte Adler-32 trailer.
    EXPECT_EQ(wrapped[0], 0x78);
    EXPECT_EQ(inflateRaw(ByteView(wrapped).subspan(2, wrapped.size() - 6), text.size()), text);
    EXPECT_FALSE(inflateRaw(wrapped, 1 << 20));
    EXPECT_FALSE(zlibDecompress(raw, 1 << 20));
}

TEST(DeflateTest, DamagedInputFailsCleanly) {
    const Bytes text = fixture("text.txt");
    for (const auto& f : kFormats) {
        SCOPED_TRACE(f.name);
        const Bytes packed = fixture(f.oracleFixture);
        // Every truncation, down to nothing, is an error and never a short success.
        for (std::size_t n = 0; n < packed.size(); ++n) {
            auto out = f.decode(ByteView(packed).first(n), 1 << 20);
            ASSERT_FALSE(out) << "prefix of " << n << " bytes";
            EXPECT_EQ(out.error().code, corruptInput);
        }
        Bytes trailing = packed;
        trailing.push_back(0);
        auto out = f.decode(trailing, 1 << 20);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().code, corruptInput);

        EXPECT_FALSE(f.decode(bytes("\xff\xff\xff\xff not deflate at all"), 1 << 20));
    }
    // The zlib trailer catches a change that still decodes.
    Bytes flipped = fixture("text.zlib");
    flipped[flipped.size() - 1] ^= 1;
    auto out = zlibDecompress(flipped, 1 << 20);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, corruptInput);
}

TEST(DeflateStreamTest, DecodesOracleSyncFlushedMessagesOneByOne) {
    const Bytes text = fixture("text.txt");
    InflateStream peer(Framing::raw);
    auto first = peer.decompress(fixture("text_sync_1.deflate"), 1000);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, Bytes(text.begin(), text.begin() + 1000));
    auto second = peer.decompress(fixture("text_sync_2.deflate"), text.size() - 1000);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(*second, Bytes(text.begin() + 1000, text.end()));
    EXPECT_FALSE(peer.finished());
}

TEST(DeflateStreamTest, EachSyncFlushedMessageDecodesOnArrival) {
    for (Framing framing : {Framing::raw, Framing::zlib}) {
        DeflateStream sender(framing);
        InflateStream receiver(framing);
        const Bytes message = test::textLike(3000);
        std::size_t firstSize = 0;
        for (int i = 0; i < 3; ++i) {
            auto chunk = sender.compress(message, Flush::sync);
            ASSERT_TRUE(chunk) << chunk.error().message;
            ASSERT_GE(chunk->size(), 4u);
            EXPECT_EQ(Bytes(chunk->end() - 4, chunk->end()), Bytes({0x00, 0x00, 0xff, 0xff}));
            if (i == 0) firstSize = chunk->size();
            // A repeat refers back to the earlier message instead of sending it again.
            if (i > 0) {
                EXPECT_LT(chunk->size() * 10, firstSize);
            }
            auto out = receiver.decompress(*chunk, message.size());
            ASSERT_TRUE(out) << out.error().message;
            EXPECT_EQ(*out, message);
        }
        auto last = sender.compress(bytes("bye"), Flush::end);
        ASSERT_TRUE(last);
        EXPECT_EQ(receiver.decompress(*last, 3), bytes("bye"));
        EXPECT_TRUE(receiver.finished());

        auto after = sender.compress(bytes("more"), Flush::sync);
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error().code, streamBroken);
        auto stray = receiver.decompress(bytes("x"), 10);
        ASSERT_FALSE(stray);
        EXPECT_EQ(stray.error().code, corruptInput);
    }
}

TEST(DeflateStreamTest, InputInPiecesAndWithoutFlush) {
    // Held-back output (no flush) plus a final end decodes to the whole, fed one byte at a time.
    DeflateStream sender(Framing::zlib);
    const Bytes text = test::textLike(20'000);
    Bytes wire;
    for (std::size_t at = 0; at < text.size(); at += 5000)
        wire = test::concat(wire, *sender.compress(ByteView(text).subspan(at, 5000), Flush::none));
    wire = test::concat(wire, *sender.compress({}, Flush::end));

    InflateStream receiver(Framing::zlib);
    Bytes out;
    for (std::uint8_t b : wire) {
        auto piece = receiver.decompress(ByteView(&b, 1), text.size());
        ASSERT_TRUE(piece) << piece.error().message;
        out = test::concat(out, *piece);
    }
    EXPECT_TRUE(receiver.finished());
    EXPECT_EQ(out, text);
}

TEST(DeflateStreamTest, PerCallLimitBreaksTheStream) {
    DeflateStream sender(Framing::raw);
    InflateStream receiver(Framing::raw);
    const Bytes message(5000, 'a');
    auto over = receiver.decompress(*sender.compress(message, Flush::sync), message.size() - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, outputTooLarge);
    EXPECT_FALSE(receiver.decompress(*sender.compress(message, Flush::sync), 1 << 20));
}

TEST(DeflateStreamTest, BadLevelFailsInsteadOfThrowing) {
    DeflateStream sender(Framing::raw, 42);
    auto out = sender.compress(bytes("x"), Flush::sync);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, libraryFailure);
    EXPECT_FALSE(deflateRaw(bytes("x"), 42));
}

}  // namespace
}  // namespace kn::compress
