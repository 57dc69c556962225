#include <gtest/gtest.h>

#include "platform/compress/compress.h"
#include "platform/compress/test_support.h"

namespace kn::compress {
namespace {

using test::bytes;
using test::concat;
using test::fixture;

const Bytes kMagic = {0x28, 0xb5, 0x2f, 0xfd};

TEST(ZstdTest, DecodesFramesWithAndWithoutContentSizeAndConcatenated) {
    const Bytes text = fixture("text.txt");
    const Bytes sized = fixture("text.zst");         // zstd -19 from a file: content size recorded
    const Bytes unsized = fixture("text_nosize.zst");  // zstd -3 from a pipe: no content size
    // A skippable frame (magic 0x184D2A50, 3 bytes of payload) between frames is passed over.
    const Bytes skippable = {0x50, 0x2a, 0x4d, 0x18, 3, 0, 0, 0, 1, 2, 3};
    struct Case {
        const char* name;
        Bytes packed;
        Bytes expected;
    };
    const Case cases[] = {
        {"sized", sized, text},
        {"unsized", unsized, text},
        {"two frames", concat(sized, unsized), concat(text, text)},
        {"with skippable", concat(concat(unsized, skippable), sized), concat(text, text)},
        // The output buffer starts at the first frame's size + 1 and doubles, so the second frame ends
        // exactly at the buffer's end: the decoder must still know that the frame is complete.
        {"frame ends with the buffer", concat(*zstdCompress(Bytes(20000, 'a')), *zstdCompress(Bytes(20002, 'b'))),
         concat(Bytes(20000, 'a'), Bytes(20002, 'b'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = zstdDecompress(c.packed, c.expected.size());
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(*out, c.expected);
        auto over = zstdDecompress(c.packed, c.expected.size() - 1);
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().code, outputTooLarge);
    }
}

TEST(ZstdTest, RoundTripsAtSeveralLevels) {
    const Bytes inputs[] = {{}, bytes("x"), test::textLike(300'000), test::randomBytes(50'000), Bytes(1 << 20, 0)};
    for (int level : {-5, 1, 3, 7, 19}) {
        for (const auto& input : inputs) {
            SCOPED_TRACE("level " + std::to_string(level) + " size " + std::to_string(input.size()));
            auto packed = zstdCompress(input, level);
            ASSERT_TRUE(packed) << packed.error().message;
            EXPECT_EQ(Bytes(packed->begin(), packed->begin() + 4), kMagic);
            auto out = zstdDecompress(*packed, input.size());
            ASSERT_TRUE(out) << out.error().message;
            EXPECT_EQ(*out, input);
            if (!input.empty()) {
                EXPECT_EQ(zstdDecompress(*packed, input.size() - 1).error().code, outputTooLarge);
            }
        }
    }
}

TEST(ZstdTest, DamagedInputFailsCleanly) {
    for (const char* name : {"text.zst", "text_nosize.zst"}) {
        SCOPED_TRACE(name);
        const Bytes packed = fixture(name);
        for (std::size_t n = 0; n < packed.size(); ++n) {
            auto out = zstdDecompress(ByteView(packed).first(n), 1 << 20);
            ASSERT_FALSE(out) << "prefix of " << n << " bytes";
            EXPECT_EQ(out.error().code, corruptInput);
        }
        auto trailing = zstdDecompress(concat(packed, bytes("junk")), 1 << 20);
        ASSERT_FALSE(trailing);
        EXPECT_EQ(trailing.error().code, corruptInput);
        // The command writes a content checksum, which catches a flipped bit in the last block.
        Bytes flipped = packed;
        flipped[flipped.size() - 6] ^= 0x10;
        EXPECT_FALSE(zstdDecompress(flipped, 1 << 20));
    }
}

// Several messages of one session, each flushed, as the terminal and screen senders send them.
std::vector<Bytes> sendSession(ZstdCompressStream& sender, const std::vector<Bytes>& messages) {
    std::vector<Bytes> chunks;
    for (const auto& m : messages) {
        auto chunk = sender.compress(m, Flush::sync);
        EXPECT_TRUE(chunk) << chunk.error().message;
        chunks.push_back(chunk.value_or(Bytes{}));
    }
    return chunks;
}

TEST(ZstdStreamTest, EachFlushedMessageDecodesOnArrival) {
    ZstdCompressStream sender(3, 18);
    ZstdDecompressStream receiver;
    const Bytes line = test::textLike(4000);
    const std::vector<Bytes> messages = {line, bytes("$ "), line, Bytes(100'000, ' ')};
    const auto chunks = sendSession(sender, messages);
    EXPECT_EQ(Bytes(chunks[0].begin(), chunks[0].begin() + 4), kMagic);
    // The repeated message refers back into the session instead of being sent again.
    EXPECT_LT(chunks[2].size() * 10, chunks[0].size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto out = receiver.decompress(chunks[i], messages[i].size());
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(*out, messages[i]);
        EXPECT_FALSE(receiver.atFrameEnd());  // the frame stays open between messages
    }
}

TEST(ZstdStreamTest, EmptyChunksDecodeToNothingAndKeepTheStream) {
    // A flush with nothing new gives an empty chunk; zstd alone fails a stream after 16 calls in a row
    // that make no progress.
    ZstdCompressStream sender(3, 18);
    ZstdDecompressStream receiver;
    auto first = sender.compress(bytes("$ ls"), Flush::sync);
    ASSERT_TRUE(first);
    ASSERT_TRUE(receiver.decompress(*first, 100));
    for (int i = 0; i < 40; ++i) {
        auto chunk = sender.compress({}, Flush::sync);
        ASSERT_TRUE(chunk);
        auto out = receiver.decompress(*chunk, 100);
        ASSERT_TRUE(out) << i << ": " << out.error().message;
        EXPECT_TRUE(out->empty());
    }
    auto next = sender.compress(bytes("\r\n"), Flush::sync);
    ASSERT_TRUE(next);
    EXPECT_EQ(receiver.decompress(*next, 100), bytes("\r\n"));
}

TEST(ZstdStreamTest, ResetStartsASessionThatDecodesByItself) {
    ZstdCompressStream sender(7);
    const Bytes line = test::textLike(2000);
    const auto before = sendSession(sender, {line, line});
    sender.reset();
    const auto after = sendSession(sender, {line, bytes("tail")});
    // A new frame that does not lean on the earlier session: full size again, decodable by a fresh peer.
    EXPECT_EQ(Bytes(after[0].begin(), after[0].begin() + 4), kMagic);
    EXPECT_GT(after[0].size(), before[1].size() * 10);
    ZstdDecompressStream fresh;
    EXPECT_EQ(fresh.decompress(after[0], line.size()), line);
    EXPECT_EQ(fresh.decompress(after[1], 4), bytes("tail"));

    // The old peer, still inside the first frame, cannot take the new one until it is reset too.
    ZstdDecompressStream old;
    ASSERT_TRUE(old.decompress(before[0], line.size()));
    auto mixed = old.decompress(after[0], line.size());
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().code, corruptInput);
    EXPECT_FALSE(old.decompress(after[1], 4));  // stays broken
    old.reset();
    EXPECT_EQ(old.decompress(after[0], line.size()), line);
    EXPECT_EQ(old.decompress(after[1], 4), bytes("tail"));
}

TEST(ZstdStreamTest, EndClosesTheFrameAndTheNextCallStartsAnother) {
    ZstdCompressStream sender;
    const Bytes text = fixture("text.txt");
    auto first = sender.compress(text, Flush::end);
    auto second = sender.compress(bytes("again"), Flush::end);
    ASSERT_TRUE(first && second);
    // Stream frames carry no content size; the one-shot decoder takes them, alone and together.
    EXPECT_EQ(zstdDecompress(*first, text.size()), text);
    EXPECT_EQ(zstdDecompress(concat(*first, *second), text.size() + 5), concat(text, bytes("again")));

    // Without a flush the bytes may be held back; the end releases them all.
    ZstdCompressStream held;
    Bytes wire = *held.compress(text, Flush::none);
    wire = concat(wire, *held.compress({}, Flush::end));
    EXPECT_EQ(zstdDecompress(wire, text.size()), text);
}

TEST(ZstdStreamTest, DecoderTakesInputInPiecesAndLimitsEachCall) {
    const Bytes text = fixture("text.txt");
    const Bytes packed = fixture("text_nosize.zst");
    ZstdDecompressStream receiver;
    Bytes out;
    for (std::uint8_t b : packed) {
        auto piece = receiver.decompress(ByteView(&b, 1), text.size());
        ASSERT_TRUE(piece) << piece.error().message;
        out = concat(out, *piece);
    }
    EXPECT_EQ(out, text);
    EXPECT_TRUE(receiver.atFrameEnd());

    // A flushed chunk that decodes past the call's limit fails; the stream then stays broken until reset.
    ZstdCompressStream sender;
    const Bytes big(300'000, 'z');
    const Bytes chunk = *sender.compress(big, Flush::sync);
    ZstdDecompressStream limited;
    auto over = limited.decompress(chunk, big.size() - 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().code, outputTooLarge);
    EXPECT_EQ(limited.decompress(bytes("x"), 10).error().code, outputTooLarge);
    limited.reset();
    EXPECT_EQ(limited.decompress(chunk, big.size()), big);
}

// One frame whose header asks for a window of 2^windowLog bytes (no content size, so the window
// descriptor decides), with one raw block holding "x".
Bytes frameAskingForWindow(int windowLog) {
    return concat(kMagic, {0x00, static_cast<std::uint8_t>((windowLog - 10) << 3), 0x09, 0x00, 0x00, 'x'});
}

TEST(ZstdStreamTest, FrameAskingForMoreThanTheWindowLimitFails) {
    ZstdDecompressStream limited(18);
    EXPECT_EQ(limited.decompress(frameAskingForWindow(18), 10), bytes("x"));
    for (int windowLog : {19, 27, 31}) {
        limited.reset();
        auto out = limited.decompress(frameAskingForWindow(windowLog), 10);
        ASSERT_FALSE(out) << windowLog;
        EXPECT_EQ(out.error().code, windowTooLarge);
        EXPECT_EQ(out.error().message, "the zstd frame asks for a window larger than 262144 bytes");
    }
    // The limit holds for the frames after a reset too, and a frame within it decodes again.
    limited.reset();
    EXPECT_EQ(limited.decompress(frameAskingForWindow(18), 10), bytes("x"));
    EXPECT_EQ(limited.decompress(frameAskingForWindow(19), 10).error().code, windowTooLarge);

    // The sender's own output with the same window decodes whole.
    ZstdCompressStream sender(kZstdDefaultLevel, 18);
    const Bytes text = fixture("text.txt");
    ZstdDecompressStream receiver(18);
    EXPECT_EQ(receiver.decompress(*sender.compress(text, Flush::sync), text.size()), text);
}

TEST(ZstdStreamTest, BadSettingFailsInsteadOfThrowing) {
    ZstdCompressStream sender(3, 99);
    auto out = sender.compress(bytes("x"), Flush::sync);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, libraryFailure);
    sender.reset();
    EXPECT_FALSE(sender.compress(bytes("x"), Flush::sync));

    for (int windowLogMax : {9, 32}) {
        ZstdDecompressStream receiver(windowLogMax);
        EXPECT_EQ(receiver.decompress(frameAskingForWindow(18), 10).error().code, libraryFailure) << windowLogMax;
        receiver.reset();
        EXPECT_EQ(receiver.decompress(frameAskingForWindow(18), 10).error().code, libraryFailure) << windowLogMax;
    }
}

}  // namespace
}  // namespace kn::compress
