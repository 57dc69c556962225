#include "platform/net/url.h"

#include <gtest/gtest.h>

namespace kn::net {
namespace {

TEST(Url, TakesAnAbsoluteAddressApart) {
    struct Case {
        const char* address;
        std::optional<std::string> host;  // none: refused
        std::string scheme = {};
        std::string query = {};
        bool hasQuery = false;
    };
    const Case cases[] = {
        {"https://api.example/account.php", "api.example", "https"},
        {"HTTPS://API.Example:8443/a/b", "api.example", "https"},
        {"http://[::1]:80/account.php", "::1", "http"},
        {"http://127.0.0.1@evil.com/x", "evil.com", "http"},  // the host follows the user name
        {"http://u:p@host:1/", "host", "http"},
        {"kestrelon://sso?state=s&code=c#frag", "sso", "kestrelon", "state=s&code=c", true},
        {"https://h/?", "h", "https", "", true},
        {"https:///account.php", "", "https"},
        {"https://", "", "https"},
        {"svn+ssh://h", "h", "svn+ssh"},
        {"api.example/account.php", std::nullopt},
        {"://h", std::nullopt},
        {"1http://h", std::nullopt},
        {"ht_tp://h", std::nullopt},
        {"https://exa mple.com", std::nullopt},
        {"https://h/\x7f", std::nullopt},
        {"https://h:80a/", std::nullopt},
        {"https://h:123456/", std::nullopt},
        {"https://[::1/", std::nullopt},
        {"https://[::1]x/", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parts = parseUrl(c.address);
        ASSERT_EQ(parts.has_value(), c.host.has_value()) << c.address;
        if (!parts) continue;
        EXPECT_EQ(parts->host, *c.host) << c.address;
        EXPECT_EQ(parts->scheme, c.scheme) << c.address;
        EXPECT_EQ(parts->query, c.query) << c.address;
        EXPECT_EQ(parts->hasQuery, c.hasQuery) << c.address;
    }
}

TEST(Url, QueryItemsAreDecodedInOrder) {
    using Items = QueryItems;
    EXPECT_EQ(queryItems("a=1&b&&c=x%20y&a=%zz&e%3D=%3d&f="),
              (Items{{"a", "1"}, {"b", std::nullopt}, {"c", "x y"}, {"a", "%zz"}, {"e=", "="}, {"f", ""}}));
    EXPECT_EQ(queryItems(""), Items{});
    EXPECT_EQ(queryItems("&"), Items{});
}

TEST(Url, PercentEncodingBothWays) {
    struct Case {
        const char* encoded;
        const char* decoded;
    };
    for (const auto& c : std::vector<Case>{{"tok%20en", "tok en"},
                                           {"%41%62", "Ab"},
                                           {"100%", "100%"},
                                           {"%4", "%4"},
                                           {"%G1", "%G1"},
                                           {"a+b", "a+b"},
                                           {"%C3%A9", "\xC3\xA9"}})
        EXPECT_EQ(percentDecode(c.encoded), c.decoded) << c.encoded;

    EXPECT_EQ(percentEncode("Dag@Norrvik.Example ~_-"), "Dag%40Norrvik.Example%20~_-");
    EXPECT_EQ(percentEncode("/home/a/my file\xC3\xA9", "/"), "/home/a/my%20file%C3%A9");
    EXPECT_EQ(percentDecode(percentEncode("a/b?c=d&e#%")), "a/b?c=d&e#%");
}

TEST(Url, LoopbackHosts) {
    struct Case {
        std::string host;
        bool loopback;
    };
    for (const auto& c : std::vector<Case>{{"localhost", true},
                                           {"LOCALHOST", true},
                                           {"127.0.0.1", true},
                                           {"127.255.3.4", true},
                                           {"::1", true},
                                           {"[::1]", true},
                                           {"0:0:0:0:0:0:0:1", true},
                                           {"128.0.0.1", false},
                                           {"10.0.0.5", false},
                                           {"127.1", false},
                                           {"127.0.0.1.example.com", false},
                                           {"localhost.example.com", false},
                                           {"::ffff:7f00:1", false},
                                           {"[::1", false},
                                           {"127.0.0.01", false},
                                           {"+127.0.0.1", false},
                                           {std::string("127.0.0.1\0.example.com", 21), false},
                                           {std::string("::1\0x", 5), false},
                                           {"", false}})
        EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace kn::net
