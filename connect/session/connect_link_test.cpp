#include "connect/session/connect_link.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

namespace kn::ConnectLink {
namespace {

constexpr std::string_view kBase = "https://Web.Example.org/";

std::vector<std::string> idsOf(std::string_view url) {
    auto link = parse(url, kBase);
    return link ? link->ids : std::vector<std::string>{};
}

TEST(ConnectLinkParse, FormsAndIDs) {
    struct Case {
        std::string_view url;
        std::vector<std::string> ids;
    } cases[] = {
        {"kestrelon://connect/123%20456%20789", {"123456789"}},
        {"kestrelon://connect/123456789;123456789+987-654-321", {"123456789", "987654321"}},
        {"kestrelon://connect/12345678,1234567890", {}},  // eight and ten digits
        {"Kestrelon://connect/123456789", {}},            // scheme compares exactly
        {"kestrelon://Connect/123456789", {}},            // and so does the host
        {"kestrelon://user@connect/123456789", {}},
        {"https://WEB.example.org/open?to=123456789", {"123456789"}},
        {"https://kestrelon.app/open?to=123%20456%20789", {"123456789"}},
        {"https://web.example.org/open/?to=123456789", {}},  // a trailing slash is another path
        {"https://other.example/open?to=123456789", {}},
        {"https://web.example.org/open?mode=files", {}},
        {"https://web.example.org/open?to", {}},  // an item without a value is absent
        {"ftp://web.example.org/open?to=123456789", {}},
        {"https://web.example.org/open?to=123456789&to=987654321", {"123456789"}},
        {"kestrelon://connect/123 456 789", {}},  // blanks unescaped: not a URL
        {"", {}},
        {"kestrelon://connect/", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(idsOf(c.url), c.ids) << c.url;

    std::string eleven = "kestrelon://connect/";
    for (int i = 0; i < 11; ++i) eleven += std::to_string(100000000 + i) + ",";
    auto link = parse(eleven, kBase);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->ids.size(), 10u);
    EXPECT_TRUE(link->truncated);

    EXPECT_FALSE(parse("kestrelon://connect/" + std::string(kMaxLinkLength, '1'), kBase));
}

TEST(ConnectLinkParse, ModeMonitorAddressAndProfile) {
    struct Case {
        std::string_view query;
        Kind kind;
        std::optional<std::string> monitor, address, profile;
    } cases[] = {
        {"mode=FILES", Kind::files, {}, {}, {}},
        {"mode=video", Kind::screen, {}, {}, {}},
        {"mode=browser&url=%20https://x.example/%09", Kind::browser, {}, "https://x.example/", {}},
        {"url=", Kind::screen, {}, {}, {}},
        {"monitor=0", Kind::screen, {}, {}, {}},
        {"monitor=17", Kind::screen, {}, {}, {}},
        {"monitor=+03", Kind::screen, "+03", {}, {}},
        {"monitor=99999999999999999999", Kind::screen, {}, {}, {}},
        {"monitor=-1", Kind::screen, {}, {}, {}},
        {"monitor=Each", Kind::screen, "each", {}, {}},
        {"profile=0f8fad5b-d9cb-469f-a165-70867728950e", Kind::screen, {}, {}, "0F8FAD5B-D9CB-469F-A165-70867728950E"},
        {"profile={0f8fad5b-d9cb-469f-a165-70867728950e}", Kind::screen, {}, {}, {}},
    };
    for (const auto& c : cases) {
        auto link = parse("kestrelon://connect/123456789?" + std::string(c.query), kBase);
        ASSERT_TRUE(link) << c.query;
        EXPECT_EQ(link->kind, c.kind) << c.query;
        EXPECT_EQ(link->monitor, c.monitor) << c.query;
        EXPECT_EQ(link->address, c.address) << c.query;
        EXPECT_EQ(link->profile, c.profile) << c.query;
    }
}

TEST(ConnectLinkMake, WebFormWithTenIDsOrTheApplicationForm) {
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i) ids.push_back(std::to_string(100000000 + i));
    auto web = make(ids, Kind::files, "each", "https://web.example.org//");
    EXPECT_EQ(web.rfind("https://web.example.org/open?to=100000000,", 0), 0u) << web;
    EXPECT_NE(web.find("100000009&mode=files&monitor=each"), std::string::npos) << web;
    auto back = parse(web, kBase);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ids.size(), 10u);
    EXPECT_FALSE(back->truncated);

    auto app = make(ids, Kind::screen, std::nullopt, "not a url");
    EXPECT_EQ(app, "kestrelon://connect/100000000,100000001,100000002,100000003,100000004,100000005,100000006,"
                   "100000007,100000008,100000009,100000010,100000011");
}

TEST(ConnectLinkDescribe, Lines) {
    Link link;
    link.kind = Kind::browser;
    EXPECT_EQ(describe(link), "Opens: the browser through the remote computer");
    link.address = "https://x.example";
    link.monitor = "all";
    EXPECT_EQ(describe(link), "Opens: the browser through the remote computer, with https://x.example · all monitors in one view");
    link = {};
    link.monitor = "3";
    EXPECT_EQ(describe(link), "Opens: the screen · monitor 3");
}

TEST(CallInvite, FormsAndValues) {
    struct Case {
        std::string_view url;
        bool invite;
        std::optional<CallInvite> values;
    } cases[] = {
        {"kestrelon://join?hub=123-456-789&invite=abc&code=12%2034", true, CallInvite{"123456789", "abc", "1234"}},
        {"https://web.example.org/call.html?hub=123456789&invite=t", true, CallInvite{"123456789", "t", ""}},
        {"https://web.example.org/call/?hub=123456789&invite=t", true, CallInvite{"123456789", "t", ""}},
        {"https://web.example.org/calls?hub=123456789&invite=t", false, {}},
        {"kestrelon://join?hub=12345678&invite=t", true, {}},
        {"kestrelon://join?hub=123456789&invite=a:b", true, {}},
        {"kestrelon://join?hub=123456789", true, {}},
        {"kestrelon://join?invite=t", false, {}},
        {"kestrelon://JOIN?hub=123456789&invite=t", false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isCallInvite(c.url, kBase), c.invite) << c.url;
        EXPECT_EQ(readCallInvite(c.url, kBase), c.values) << c.url;
    }
}

// Python's own URL reader reads each value of a built invitation back as it was given.
TEST(CallInvite, LinkValuesReadBackWithPythonsURLReader) {
    const std::string tokens[] = {"abcXYZ019", "a&b", "x#y", "p+q", "with blank", "100%", "ü"};
    for (const auto& token : tokens) {
        auto link = callInviteLink("https://web.example.org/", "123456789", token, "4711");
        if (token == "abcXYZ019") {
            EXPECT_EQ(link, "https://web.example.org/call?hub=123456789&invite=abcXYZ019&code=4711");
        }
        std::string command = "python3 -c \"import sys, urllib.parse as u; q = u.parse_qs(u.urlsplit(sys.argv[1]).query); "
                              "sys.stdout.write(q['invite'][0] + '|' + q['code'][0] + '|' + u.urlsplit(sys.argv[1]).path)\" '" +
                              link + "'";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(pipe);
        std::array<char, 512> buffer{};
        std::string out;
        while (auto n = fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
        EXPECT_EQ(out, token + "|4711|/call") << link;
        auto ours = readCallInvite(link, kBase);
        ASSERT_TRUE(ours) << link;
        EXPECT_EQ(ours->invite, token);
    }
}

}  // namespace
}  // namespace kn::ConnectLink
