#include "picture/coders/encoded_output.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Length-prefixed units (4-byte lengths) from their bodies.
Bytes avcc(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const auto& u : units) {
        std::uint32_t n = static_cast<std::uint32_t>(u.size());
        out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

TEST(EncodedOutput, KeyKindTable) {
    struct Case {
        const char* what;
        Bytes data;
        bool hevc;
        KeyKind kind;
    } cases[] = {
        {"H.264 IDR", avcc({{0x65, 1, 2}}), false, KeyKind::key},
        {"H.264 non-IDR", avcc({{0x41, 1}}), false, KeyKind::delta},
        {"H.264 SEI only", avcc({{0x06, 5}}), false, KeyKind::undecided},
        {"H.264 delta then IDR", avcc({{0x41}, {0x65}}), false, KeyKind::key},
        {"HEVC CRA", avcc({{21 << 1, 1}}), true, KeyKind::key},
        {"HEVC IDR_W_RADL", avcc({{19 << 1, 1}}), true, KeyKind::key},
        {"HEVC TRAIL_R", avcc({{1 << 1, 1}}), true, KeyKind::delta},
        {"HEVC prefix SEI", avcc({{39 << 1, 1}}), true, KeyKind::undecided},
        {"shorter than a length", Bytes{0, 0}, false, KeyKind::undecided},
        {"IDR behind a zero length", Bytes{0, 0, 0, 0, 0, 0, 0, 1, 0x65}, false, KeyKind::undecided},
        {"unit past the end", Bytes{0, 0, 0, 9, 0x65}, false, KeyKind::undecided},
    };
    for (const auto& c : cases) EXPECT_EQ(keyKind(c.data, 4, c.hevc), c.kind) << c.what;
}

TEST(EncodedOutput, AnnexBWithParameterSetsOnKeyFramesAndAZeroLengthEndingTheWalk) {
    video::Sample key{.parameterSets = {{0x67, 0x42}, {}, {0x68, 0xCE}}, .data = avcc({{0x65, 0xAA}})};
    auto converted = toAnnexB(key, false);
    ASSERT_TRUE(converted);
    EXPECT_TRUE(converted->key);
    EXPECT_EQ(converted->parameterSets, (Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}));  // empty set skipped
    EXPECT_EQ(converted->pictures, (Bytes{0, 0, 0, 1, 0x65, 0xAA}));

    Bytes cut = avcc({{0x41, 1}});
    Bytes after = avcc({{0x41, 2}});
    cut.insert(cut.end(), {0, 0, 0, 0});
    cut.insert(cut.end(), after.begin(), after.end());
    auto delta = toAnnexB({.parameterSets = {{0x67}}, .data = cut, .notSync = true}, false);
    EXPECT_FALSE(delta->key);
    EXPECT_TRUE(delta->parameterSets.empty());
    EXPECT_EQ(delta->pictures, (Bytes{0, 0, 0, 1, 0x41, 1}));

    // No picture unit: the sync flag decides.
    EXPECT_TRUE(toAnnexB({.data = avcc({{0x06, 1}}), .notSync = false}, false)->key);
    EXPECT_FALSE(toAnnexB({.data = avcc({{0x06, 1}}), .notSync = true}, false)->key);
}

}  // namespace
}  // namespace kn
