#include <gtest/gtest.h>

#include <random>
#include <string>

#include "connect/channel_message_codec.h"
#include "connect/test_fixture.h"

namespace kn::connect {
namespace {

using compress::Bytes;
using test::fixture;

ChannelBuffer binary(Bytes data) { return {std::move(data), true}; }

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A message whose JSON text is exactly `size` bytes: {"p":"...","t":"x"} with a filler of the given kind.
Json messageOfSize(std::size_t size, bool compressible) {
    const std::size_t overhead = std::string(R"({"p":"","t":"x"})").size();
    std::string filler;
    std::mt19937 rng(3);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (std::size_t i = 0; i + overhead < size; ++i) filler += compressible ? 'a' + i % 4 : alphabet[rng() % 62];
    Json m = {{"t", "x"}, {"p", filler}};
    EXPECT_EQ(m.dump().size(), size);
    return m;
}

TEST(ChannelMessageCodecTest, DeflatedJsonMatchesPythonZlib) {
    const Bytes form = fixture("deflated_json.bin");
    const Json message = Json::parse(text(fixture("deflated_json.json")));
    EXPECT_EQ(decodeChannelMessage(binary(form)), message);
    // Same zlib, same level: our encoder writes the very bytes Python wrote.
    EXPECT_EQ(encodeChannelMessage(message, true), binary(form));
    // Without the peer's "deflate" it stays text.
    auto plain = encodeChannelMessage(message, false);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->binary);
    EXPECT_EQ(decodeChannelMessage(*plain), message);
}

TEST(ChannelMessageCodecTest, TextDeflatedFrom512BytesOnlyWhenItPays) {
    struct Case {
        std::size_t size;
        bool compressible;
        bool deflated;
    };
    // Any printable JSON text deflates to below 90 % (Huffman coding alone gets there), so the "does not
    // pay" branch shows only at the 512-byte boundary with random text: kept exactly when c + 5 < 460.
    const Json random512 = messageOfSize(512, false);
    const std::string randomText = random512.dump();
    auto c = compress::deflateRaw(Bytes(randomText.begin(), randomText.end()));
    ASSERT_TRUE(c);
    const bool pays = c->size() + 5 < 460;
    for (const Case& c : {Case{511, true, false}, Case{512, true, true}, Case{512, false, pays},
                          Case{4096, false, true}, Case{4096, true, true}}) {
        SCOPED_TRACE(c.size);
        const Json m = messageOfSize(c.size, c.compressible);
        auto buffer = encodeChannelMessage(m, true);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->binary, c.deflated);
        if (c.deflated) {
            EXPECT_EQ(buffer->data[0], 0x10);
            EXPECT_LT(buffer->data.size(), 460u * c.size / 512);
        }
        EXPECT_EQ(decodeChannelMessage(*buffer), m);
    }
}

TEST(ChannelMessageCodecTest, DeflatedJsonRefusesBadLengths) {
    const Bytes good = fixture("deflated_json.bin");
    auto withLength = [&](std::uint32_t length) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
        return b;
    };
    const std::uint32_t real = static_cast<std::uint32_t>(fixture("deflated_json.json").size());
    for (std::uint32_t length : {0u, 16'777'217u, 0xFFFF'FFFFu, real + 1, real - 1}) {
        EXPECT_FALSE(decodeChannelMessage(binary(withLength(length)))) << length;
    }
    EXPECT_FALSE(decodeChannelMessage(binary({0x10, 1, 0, 0, 0})));  // five bytes
    Bytes cut(good.begin(), good.end() - 3);
    EXPECT_FALSE(decodeChannelMessage(binary(cut)));
    // A valid deflate of something that is not an object.
    auto array = compress::deflateRaw(Bytes{'[', '1', ']'});
    ASSERT_TRUE(array);
    Bytes notObject{0x10, 3, 0, 0, 0};
    notObject.insert(notObject.end(), array->begin(), array->end());
    EXPECT_FALSE(decodeChannelMessage(binary(notObject)));
}

TEST(ChannelMessageCodecTest, TerminalDataMatchesPythonZlib) {
    const Bytes form = fixture("term_out.bin");
    const Bytes data = fixture("term_out.txt");
    const Json message = {{"t", "term-out"}, {"tid", "tab-1"}, {"d", Json::binary(data)}};
    auto decoded = decodeChannelMessage(binary(form));
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)["t"], "term-out");
    EXPECT_EQ((*decoded)["tid"], "tab-1");
    const std::string d = (*decoded)["d"];
    EXPECT_EQ(decoded->size(), 3u);
    // Round trip through our encoder gives the oracle's bytes, so "d" is the right base64.
    EXPECT_EQ(encodeChannelMessage(*decoded, true), binary(form));
}

TEST(ChannelMessageCodecTest, TerminalFormDeflatesFrom64Bytes) {
    auto termIn = [](std::size_t n, const char* tid) {
        std::string raw(n, 'z');
        // The base64 of n 'z' bytes, written out here rather than with the codec's own encoder.
        static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string b64;
        for (std::size_t i = 0; i < n; i += 3) {
            std::uint32_t v = 'z' << 16 | (i + 1 < n ? 'z' << 8 : 0) | (i + 2 < n ? 'z' : 0);
            b64 += a[v >> 18 & 63];
            b64 += a[v >> 12 & 63];
            b64 += i + 1 < n ? a[v >> 6 & 63] : '=';
            b64 += i + 2 < n ? a[v & 63] : '=';
        }
        Json m = {{"t", "term-in"}, {"d", b64}};
        if (tid) m["tid"] = tid;
        return m;
    };
    for (std::size_t n : {1u, 63u, 64u, 1000u}) {
        SCOPED_TRACE(n);
        const Json m = termIn(n, "t");
        auto buffer = encodeChannelMessage(m, true);
        ASSERT_TRUE(buffer && buffer->binary);
        EXPECT_EQ(buffer->data[0], 0x11);
        EXPECT_EQ(buffer->data[1], 1);
        EXPECT_EQ(buffer->data[2], n >= 64 ? 1 : 0);
        EXPECT_EQ(decodeChannelMessage(*buffer), m);
    }
    // An empty tid is framed with L = 0 and comes back without "tid"; a non-string tid counts as empty.
    for (const Json& tid : {Json(""), Json(7)}) {
        Json m = termIn(10, nullptr);
        m["tid"] = tid;
        auto buffer = encodeChannelMessage(m, true);
        ASSERT_TRUE(buffer && buffer->binary);
        EXPECT_EQ(buffer->data[3], 0);
        EXPECT_EQ(decodeChannelMessage(*buffer), termIn(10, nullptr));
    }
}

TEST(ChannelMessageCodecTest, TerminalMessagesThatFallBackToText) {
    const Json ok = {{"t", "term-out"}, {"d", "aGVsbG8="}, {"tid", "a"}};
    Json extraKey = ok;
    extraKey["seq"] = 1;
    Json badBase64 = ok;
    badBase64["d"] = "aGVsbG8*";
    Json unpadded = ok;
    unpadded["d"] = "aGVsbG8";
    Json longTid = ok;
    longTid["tid"] = std::string(256, 'x');
    Json noD = {{"t", "term-out"}, {"x", "aGVsbG8="}};
    for (const Json& m : {extraKey, badBase64, unpadded, longTid, noD}) {
        auto buffer = encodeChannelMessage(m, true);
        ASSERT_TRUE(buffer);
        EXPECT_FALSE(buffer->binary) << m.dump();
    }
    Json maxTid = ok;
    maxTid["tid"] = std::string(255, 'x');
    auto framed = encodeChannelMessage(maxTid, true);
    ASSERT_TRUE(framed && framed->binary);
    EXPECT_EQ(decodeChannelMessage(*framed), maxTid);
}

TEST(ChannelMessageCodecTest, TerminalDecodeRefusesMalformedBuffers) {
    const Bytes good = fixture("term_out.bin");
    Bytes kind2 = good;
    kind2[1] = 2;
    Bytes shortTid{0x11, 0, 0, 5, 'a', 'b'};
    Bytes deflatedTooShort{0x11, 0, 1, 0, 1, 0, 0, 0};
    Bytes zeroLength = good;
    for (int i = 0; i < 4; ++i) zeroLength[4 + 5 + i] = 0;
    Bytes hugeLength = good;
    hugeLength[4 + 5 + 0] = 1, hugeLength[4 + 5 + 1] = 0, hugeLength[4 + 5 + 2] = 0, hugeLength[4 + 5 + 3] = 1;
    Bytes streamTooShort{0x11, 0, 2, 0, 1, 2, 3};
    for (const Bytes& b : {kind2, shortTid, deflatedTooShort, zeroLength, hugeLength, streamTooShort, Bytes{0x11, 0, 0}}) {
        EXPECT_FALSE(decodeChannelMessage(binary(b)));
    }
    // Form 0 with no payload and no tid is an empty terminal write.
    EXPECT_EQ(decodeChannelMessage(binary({0x11, 1, 0, 0})), (Json{{"t", "term-in"}, {"d", ""}}));
    // An ill-formed tid is repaired, not refused.
    auto repaired = decodeChannelMessage(binary({0x11, 0, 0, 3, 'a', 0xC3, 'b', 'x'}));
    ASSERT_TRUE(repaired);
    EXPECT_EQ((*repaired)["tid"], "a\xEF\xBF\xBD" "b");
    EXPECT_EQ((*repaired)["d"], "eA==");
}

TEST(ChannelMessageCodecTest, TerminalStreamFrames) {
    const Bytes chunk{9, 8, 7};
    auto first = encodeTerminalStreamFrame("tab", chunk, 0x01020304, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, binary({0x11, 0, 6, 3, 't', 'a', 'b', 4, 3, 2, 1, 9, 8, 7}));
    auto decoded = decodeChannelMessage(*first);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (Json{{"t", "term-out"}, {"tid", "tab"}, {"seq", 0x01020304}, {"starts", true},
                              {"z", Json::binary(chunk)}}));
    auto later = encodeTerminalStreamFrame("", {}, 0xFFFFFFFF, false);
    ASSERT_TRUE(later);
    EXPECT_EQ(decodeChannelMessage(*later),
              (Json{{"t", "term-out"}, {"seq", 0xFFFFFFFFu}, {"starts", false}, {"z", Json::binary(Bytes{})}}));
    EXPECT_FALSE(encodeTerminalStreamFrame(std::string(256, 'x'), chunk, 0, true));
}

TEST(ChannelMessageCodecTest, CompactPointerMoves) {
    const Json move = {{"t", "mm"}, {"n", 4294967295u}, {"x", 1.0}, {"y", 0.12345}};
    auto buffer = encodeCompactInput(move);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(*buffer, binary({1, 0xFF, 0xFF, 0xFF, 0xFF, 0xA0, 0x86, 0x01, 0x39, 0x30, 0x00}));
    EXPECT_EQ(decodeChannelMessage(*buffer), move);

    Json withButtons = move;
    withButtons["bm"] = 255;
    auto form3 = encodeCompactInput(withButtons);
    ASSERT_TRUE(form3);
    EXPECT_EQ(form3->data.size(), 12u);
    EXPECT_EQ(form3->data[0], 3);
    EXPECT_EQ(decodeChannelMessage(*form3), withButtons);

    auto with = [&](const char* key, Json value) {
        Json m = move;
        m[key] = std::move(value);
        return m;
    };
    Json noN = move;
    noN.erase("n");
    noN["q"] = 1;
    for (const Json& refused : {with("x", 0.123456), with("x", 1.00001), with("y", -0.00001), with("n", -1),
                                with("n", 4294967296ll), with("n", "1"), with("bm", 256), with("bm", -1),
                                with("extra", 1), noN, with("t", "md"), with("x", "0.5")}) {
        EXPECT_FALSE(encodeCompactInput(refused)) << refused.dump();
    }
}

TEST(ChannelMessageCodecTest, CompactCursorPositions) {
    const Json cpos = {{"t", "cpos"}, {"x", -0.5}, {"y", 19999.99999}, {"by", "t"}};
    auto buffer = encodeCompactInput(cpos);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->data.size(), 10u);
    EXPECT_EQ(buffer->data[1], 1);
    EXPECT_EQ(decodeChannelMessage(*buffer), cpos);

    const Json plain = {{"t", "cpos"}, {"x", 0.25}, {"y", 3}};
    auto plainBuffer = encodeCompactInput(plain);
    ASSERT_TRUE(plainBuffer);
    EXPECT_EQ(decodeChannelMessage(*plainBuffer), plain);

    for (const Json& refused : {Json{{"t", "cpos"}, {"x", 0.5}, {"y", 0.5}, {"by", "v"}},
                                Json{{"t", "cpos"}, {"x", 20000.0}, {"y", 0.5}},
                                Json{{"t", "cpos"}, {"x", 0.5}, {"y", 0.5}, {"z", 1}}}) {
        EXPECT_FALSE(encodeCompactInput(refused)) << refused.dump();
    }
}

TEST(ChannelMessageCodecTest, CompactFormsNeedTheirExactSize) {
    const Bytes form1(11, 0);
    for (const Bytes& wrong : {Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes(11, 0), Bytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                               Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes{}, Bytes{9}}) {
        EXPECT_FALSE(decodeChannelMessage(binary(wrong))) << wrong.size();
    }
    Bytes one(11, 0);
    one[0] = 1;
    EXPECT_EQ(decodeChannelMessage(binary(one)), (Json{{"t", "mm"}, {"n", 0}, {"x", 0.0}, {"y", 0.0}}));
}

TEST(ChannelMessageCodecTest, TextBuffers) {
    EXPECT_EQ(decodeChannelMessage({Bytes{'{', '"', 't', '"', ':', '1', '}'}, false}), (Json{{"t", 1}}));
    for (const char* bad : {"[1]", "{", "", "\"t\"", "{\"t\":1} x"}) {
        const std::string s = bad;
        EXPECT_FALSE(decodeChannelMessage({Bytes(s.begin(), s.end()), false})) << bad;
    }
    EXPECT_FALSE(encodeChannelMessage(Json::array({1}), false));
    EXPECT_FALSE(encodeChannelMessage(Json{{"t", std::string("\xFF")}}, false));  // not UTF-8
}

TEST(ChannelMessageCodecTest, MessagesNestAtMost64Deep) {
    // Writing a message out recurses once per level: a peer's message nesting 100,000 deep would
    // overflow the stack the moment it is written again, so no form reads one deeper than 64.
    auto nested = [](int depth) {  // `depth` objects and arrays, one inside the other
        std::string s = R"({"t":"x","a":)";
        for (int i = 2; i <= depth; ++i) s += (i % 2 ? "[" : "{\"k\":");
        s += "1";
        for (int i = depth; i >= 2; --i) s += (i % 2 ? "]" : "}");
        return s + "}";
    };
    for (int depth : {64, 65, 100'000}) {
        const std::string s = nested(depth);
        const Bytes text(s.begin(), s.end());
        auto deflated = compress::deflateRaw(text);
        ASSERT_TRUE(deflated);
        Bytes form{0x10, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) form[1 + i] = static_cast<std::uint8_t>(text.size() >> (8 * i));
        form.insert(form.end(), deflated->begin(), deflated->end());
        const bool readable = depth <= 64;
        EXPECT_EQ(decodeChannelMessage({text, false}).has_value(), readable) << depth;
        EXPECT_EQ(decodeChannelMessage(binary(form)).has_value(), readable) << depth;
        if (readable) {
            EXPECT_EQ(*decodeChannelMessage({text, false}), Json::parse(s));
        }
    }
}

}  // namespace
}  // namespace kn::connect
