#include "platform/crypto/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/test_hex.h"

using namespace kn::crypto;
using namespace kn::crypto::testing;

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        std::string bytes, standard, url;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff", "+/8=", "-_8"},
        {"\xfb\xef\xbe", "++++", "----"},
    };
    for (const auto& c : cases) {
        auto bytes = bytesOf(c.bytes);
        EXPECT_EQ(base64Encode(bytes), c.standard);
        EXPECT_EQ(base64UrlEncode(bytes), c.url);
        auto standard = base64Decode(c.standard);
        ASSERT_TRUE(standard) << c.standard;
        EXPECT_EQ(hex(*standard), hex(bytes));
        auto url = base64UrlDecode(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(hex(*url), hex(bytes));
        // Base64url is also read with complete padding.
        std::string padded = c.url + std::string((4 - c.url.size() % 4) % 4, '=');
        EXPECT_TRUE(base64UrlDecode(padded)) << padded;
    }
}

TEST(Base64, MalformedStandardTextIsRefused) {
    const char* bad[] = {
        "Zg",        // missing padding
        "Zg=",       // partial padding
        "Zg===",     // too much padding
        "Z===",      // three padding characters
        "====",      // padding only
        "Zh==",      // unused bits set in the last character
        "Zm9=",      // unused bits set, one padding character
        "Zg==Zm8=",  // padding in the middle
        "Zm9v=",     // padding past a full group
        "Zm 9v",     // whitespace
        "Zm9v\n",    // line break
        "Zm9-",      // base64url character
        "Zm9_",      // base64url character
        "Zm9\x80",   // byte outside ASCII
        "Zm=v",      // padding before data
    };
    for (const char* text : bad) EXPECT_FALSE(base64Decode(text)) << text;
    EXPECT_FALSE(base64Decode(std::string("Zm9\0", 4)));  // NUL inside the text
}

TEST(Base64, MalformedUrlTextIsRefused) {
    const char* bad[] = {
        "Z",      // a length that leaves 1 after division by 4
        "Zm9vY",  // the same after full groups
        "Zg=",    // partial padding
        "Zg===",  // too much padding
        "Zh",     // unused bits set
        "Zm9",    // unused bits set
        "Zm9+",   // standard alphabet
        "Zm9/",   // standard alphabet
        "Zm 9",   // whitespace
    };
    for (const char* text : bad) EXPECT_FALSE(base64UrlDecode(text)) << text;
}

TEST(Base64, EveryByteValueRoundTrips) {
    Bytes all = counting(0x00, 0xff);
    for (std::size_t size : {253u, 254u, 255u, 256u}) {
        Bytes bytes(all.begin(), all.begin() + size);
        EXPECT_EQ(*base64Decode(base64Encode(bytes)), bytes);
        EXPECT_EQ(*base64UrlDecode(base64UrlEncode(bytes)), bytes);
    }
}
