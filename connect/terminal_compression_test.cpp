#include <gtest/gtest.h>

#include <string>

#include "connect/terminal_compression.h"
#include "connect/test_fixture.h"

namespace kn::connect {
namespace {

using compress::Bytes;
using test::fixture;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(TerminalCompressionTest, FramesAreNumberedAndRoundTrip) {
    TerminalPacker packer;
    TerminalUnpacker unpacker;
    std::string all;
    for (int i = 0; i < 50; ++i) {
        const std::string chunk = "line " + std::to_string(i) + ": the same build output again\r\n";
        auto frame = packer.pack(bytes(chunk));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->number, static_cast<std::uint32_t>(i));
        EXPECT_EQ(frame->starts, i == 0);
        auto out = unpacker.unpack(frame->frame, frame->number, frame->starts);
        ASSERT_TRUE(out) << i;
        EXPECT_EQ(*out, bytes(chunk));  // each frame decodes on its own arrival
    }
    // Later frames refer to earlier output: a repeated chunk costs a few bytes.
    auto repeat = packer.pack(bytes("line 7: the same build output again\r\n"));
    ASSERT_TRUE(repeat);
    EXPECT_LT(repeat->frame.size(), 30u);
    EXPECT_EQ(unpacker.unpack(repeat->frame, repeat->number, false), bytes("line 7: the same build output again\r\n"));
    // An empty chunk still makes a frame that decodes to nothing, however many come in a row (from the
    // second on the frames are empty too), and the stream goes on after them.
    for (int i = 0; i < 20; ++i) {
        auto empty = packer.pack({});
        ASSERT_TRUE(empty);
        EXPECT_EQ(unpacker.unpack(empty->frame, empty->number, false), Bytes{}) << i;
    }
    auto after = packer.pack(bytes("$ "));
    ASSERT_TRUE(after);
    EXPECT_EQ(unpacker.unpack(after->frame, after->number, false), bytes("$ "));
}

TEST(TerminalCompressionTest, UnpacksAStreamOfTheZstdCommandCutIntoFrames) {
    const Bytes stream = fixture("term_stream.zst");
    const Bytes expected = fixture("term_stream.txt");
    TerminalUnpacker unpacker;
    Bytes all;
    std::size_t at = 0;
    std::uint32_t number = 7;  // a stream may start at any number
    for (std::size_t size : {1u, 5u, 100u, 3u, 250u}) {
        auto out = unpacker.unpack(compress::ByteView(stream).subspan(at, size), number, number == 7);
        ASSERT_TRUE(out) << number;
        all.insert(all.end(), out->begin(), out->end());
        at += size;
        ++number;
    }
    auto last = unpacker.unpack(compress::ByteView(stream).subspan(at), number, false);
    ASSERT_TRUE(last);
    all.insert(all.end(), last->begin(), last->end());
    EXPECT_EQ(all, expected);
    EXPECT_TRUE(unpacker.inStep());
}

TEST(TerminalCompressionTest, OutOfStepUntilAFrameStarts) {
    TerminalPacker packer;
    std::vector<TerminalFrame> frames;
    for (int i = 0; i < 4; ++i) frames.push_back(*packer.pack(bytes("chunk " + std::to_string(i))));

    TerminalUnpacker unpacker;
    // Right after creation a frame without starts is refused, and so is every one after it.
    EXPECT_FALSE(unpacker.unpack(frames[1].frame, 5, false));
    EXPECT_FALSE(unpacker.unpack(frames[1].frame, 0, false));
    EXPECT_FALSE(unpacker.inStep());

    ASSERT_TRUE(unpacker.unpack(frames[0].frame, 0, true));
    // A gap breaks the stream; the frame that was missing does not mend it.
    EXPECT_FALSE(unpacker.unpack(frames[2].frame, 2, false));
    EXPECT_FALSE(unpacker.unpack(frames[1].frame, 1, false));
    EXPECT_FALSE(unpacker.inStep());

    // A repeat breaks it too.
    ASSERT_TRUE(unpacker.unpack(frames[0].frame, 0, true));
    ASSERT_TRUE(unpacker.unpack(frames[1].frame, 1, false));
    EXPECT_FALSE(unpacker.unpack(frames[1].frame, 1, false));

    // A frame that does not decode breaks it; the next start mends it.
    ASSERT_TRUE(unpacker.unpack(frames[0].frame, 0, true));
    EXPECT_FALSE(unpacker.unpack(Bytes{0xFF, 0xFF, 0xFF, 0xFF}, 1, false));  // a block of the reserved type
    EXPECT_FALSE(unpacker.inStep());
    EXPECT_EQ(unpacker.unpack(frames[0].frame, 0, true), bytes("chunk 0"));
    EXPECT_EQ(unpacker.unpack(frames[1].frame, 1, false), bytes("chunk 1"));
}

TEST(TerminalCompressionTest, NumbersWrapAndStartsAtAnyNumber) {
    TerminalPacker packer;
    auto first = packer.pack(bytes("a"));
    auto second = packer.pack(bytes("b"));
    ASSERT_TRUE(first && second);
    TerminalUnpacker unpacker;
    EXPECT_EQ(unpacker.unpack(first->frame, 0xFFFFFFFFu, true), bytes("a"));
    EXPECT_EQ(unpacker.unpack(second->frame, 0, false), bytes("b"));  // 0xFFFFFFFF + 1 wraps to 0
    EXPECT_TRUE(unpacker.inStep());
}

TEST(TerminalCompressionTest, FrameOutputIsBounded) {
    for (std::size_t size : {TerminalUnpacker::kMaxFrameOutput, TerminalUnpacker::kMaxFrameOutput + 1}) {
        SCOPED_TRACE(size);
        const Bytes zeros(size, 0);
        compress::ZstdCompressStream sender(TerminalPacker::kLevel, TerminalPacker::kWindowLog);
        auto frame = sender.compress(zeros, compress::Flush::sync);
        ASSERT_TRUE(frame);
        TerminalUnpacker unpacker;
        auto out = unpacker.unpack(*frame, 0, true);
        EXPECT_EQ(out.has_value(), size == TerminalUnpacker::kMaxFrameOutput);
        EXPECT_EQ(unpacker.inStep(), size == TerminalUnpacker::kMaxFrameOutput);
    }
}

// A frame header may ask for any window; the decoder would set that much memory aside before the first
// byte of output. The unpacker takes no larger window than the packer uses.
TEST(TerminalCompressionTest, FrameAskingForALargerWindowThanThePackerUsesFails) {
    // A frame header (no content size, so the window descriptor decides) and one raw block "x".
    auto frameWithWindowLog = [](int windowLog) {
        return Bytes{0x28, 0xb5, 0x2f, 0xfd, 0x00, static_cast<std::uint8_t>((windowLog - 10) << 3), 0x09, 0x00, 0x00, 'x'};
    };
    TerminalUnpacker unpacker;
    EXPECT_EQ(unpacker.unpack(frameWithWindowLog(TerminalPacker::kWindowLog), 0, true), bytes("x"));
    for (int windowLog : {TerminalPacker::kWindowLog + 1, 27}) {
        EXPECT_FALSE(unpacker.unpack(frameWithWindowLog(windowLog), 0, true)) << windowLog;
        EXPECT_FALSE(unpacker.inStep());
    }
    // The packer's own frames still decode after such a frame.
    TerminalPacker packer;
    auto frame = packer.pack(bytes("ls -l\r\n"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(unpacker.unpack(frame->frame, frame->number, frame->starts), bytes("ls -l\r\n"));
}

}  // namespace
}  // namespace kn::connect
