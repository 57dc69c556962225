#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "connect/signal_message.h"

namespace kn {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// Every field filled, nested records included: what one side writes, the other reads back unchanged.
SignalMessage fullMessage() {
    SignalMessage m("request");
    m.id = "123456789";
    m.token = "tok";
    m.sid = "s1";
    m.name = "Ada";
    m.ip = "192.0.2.1";
    m.reason = "host-busy";
    SignalData d;
    d.description = SignalData::Description{"offer", "v=0\r\n"};
    d.candidate = SignalData::Candidate{"candidate:1 1 udp 1 192.0.2.1 5000 typ host", "0", 0};
    d.view = SignalData::View{1920, 1080, true, 2.0};
    d.hostFirst = true;
    d.go = "abcd";
    d.farRelay = 1;
    m.data = d;
    m.ice = std::vector<IceServerConfig>{{{"turn:relay.example:3478"}, "u", "p", true}, {{"stun:s.example"}, {}, {}, {}}};
    m.feature = "files";
    m.resume = "r";
    m.final = false;
    m.mode = "screen";
    m.auth = UnattendedAccess::Proof{"n", "p", "p2", 2};
    m.company = "Halden";
    m.avatar = "AAAA";
    m.phone = "+41";
    m.email = "ada@halden.example";
    m.website = "https://halden.example";
    m.from = "987654321";
    m.fromToken = "ft";
    m.accountToken = "at";
    m.account = SignalMessage::AccountRef{"42", "Ada", std::nullopt};
    m.verified = SignalMessage::Verified{"t", "Halden", "halden.example"};
    m.computer = "desk";
    m.user = "ada";
    m.access = "full";
    m.macs = std::vector<std::string>{"aa:bb"};
    m.otp = "123456";
    m.code = "c";
    m.view = SignalData::View{800, 600, false, std::nullopt};
    SignalMessage::ByeStats stats;
    stats.route = "direct";
    stats.endReason = "viewer-ended";
    stats.relayKind = "turn";
    stats.quality = Json{{"fps", 30}};
    stats.data = Json::object();
    ByeDiag diag;
    diag.v = 3;
    diag.nat = true;
    diag.step = 2;
    diag.ice = ByeDiag::Ice{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, "host-srflx"};
    diag.own = ByeDiag::Own{1, 2, 3, 4, 5, 6, "ice"};
    stats.diag = diag;
    m.stats = stats;
    m.call = true;
    m.picture = "h264";
    m.wakeAlert = true;
    m.with = std::vector<std::string>{"1", "2"};
    m.noOwnLink = true;
    m.screenWait = 5;
    m.note = "hello";
    m.send = SendOffer{{{"a.txt", 3}}, 1, 3};
    return m;
}

TEST(SignalMessageTest, EveryFieldSurvivesTheRoundTripUnderItsKey) {
    auto m = fullMessage();
    auto json = m.encode();
    ASSERT_TRUE(json) << json.error().message;
    // The renamed keys, and never their field names.
    EXPECT_EQ((*json)["account_token"], "at");
    EXPECT_EQ((*json)["from_token"], "ft");
    EXPECT_EQ((*json)["stats"]["end_reason"], "viewer-ended");
    EXPECT_EQ((*json)["stats"]["relay_kind"], "turn");
    for (auto* name : {"accountToken", "fromToken"}) EXPECT_FALSE(json->contains(name)) << name;
    EXPECT_FALSE((*json)["stats"].contains("endReason"));
    // Empty optionals are left out, never written as null.
    EXPECT_FALSE((*json)["account"].contains("email"));
    EXPECT_FALSE((*json)["view"].contains("scale"));
    // Through text, as the server link carries it.
    auto back = SignalMessage::decode(Json::parse(json->dump()));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, m);
}

TEST(SignalMessageTest, OnlyTypeGivesOneMember) {
    auto json = SignalMessage("bye").encode();
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, parse(R"({"t":"bye"})"));
    auto back = SignalMessage::decode(*json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, SignalMessage("bye"));
}

struct DecodeCase {
    const char* name;
    const char* json;
    bool readable;
};

TEST(SignalMessageTest, DecodeTable) {
    const DecodeCase cases[] = {
        {"no t", R"({"id":"1"})", false},
        {"t not a string", R"({"t":3})", false},
        {"not an object", R"(["t"])", false},
        {"optional null", R"({"t":"x","id":null,"data":null,"screenWait":null})", true},
        {"optional string as number", R"({"t":"x","name":5})", false},
        {"screenWait as string", R"({"t":"x","screenWait":"5"})", false},
        {"screenWait with fraction", R"({"t":"x","screenWait":1.5})", false},
        {"screenWait written as 5.0", R"({"t":"x","screenWait":5.0})", true},
        {"screenWait past int64", R"({"t":"x","screenWait":9223372036854775808})", false},
        {"bool as number", R"({"t":"x","final":1})", false},
        {"unknown key", R"({"t":"x","whatever":{"deep":[1]}})", true},
        {"verified without domain", R"({"t":"x","verified":{"team":"a","company":"b"}})", false},
        {"verified with unknown key", R"({"t":"x","verified":{"team":"a","company":"b","domain":"c","x":1}})", true},
        {"view without retina", R"({"t":"x","view":{"w":1,"h":2}})", false},
        {"nested view without retina", R"({"t":"x","data":{"view":{"w":1,"h":2}}})", false},
        {"sdpMLineIndex at int32 max", R"({"t":"x","data":{"candidate":{"candidate":"c","sdpMLineIndex":2147483647}}})", true},
        {"sdpMLineIndex past int32", R"({"t":"x","data":{"candidate":{"candidate":"c","sdpMLineIndex":2147483648}}})", false},
        {"ice entry without urls", R"({"t":"x","ice":[{"urls":["stun:a"]},{"username":"u"}]})", false},
        {"urls holding a number", R"({"t":"x","ice":[{"urls":["stun:a",1]}]})", false},
        {"macs not a list", R"({"t":"x","macs":"aa"})", false},
        {"send file without size", R"({"t":"x","send":{"files":[{"n":"a"}],"count":1,"bytes":1}})", false},
        {"diag ice missing a count", R"({"t":"x","stats":{"diag":{"v":1,"ice":{"lh":1}}}})", false},
        {"quality not an object", R"({"t":"x","stats":{"quality":[1]}})", false},
        {"auth without proof", R"({"t":"x","auth":{"nonce":"n"}})", false},
        {"auth bind as string", R"({"t":"x","auth":{"nonce":"n","proof":"p","bind":"1"}})", false},
    };
    for (auto& c : cases) {
        auto result = SignalMessage::decode(parse(c.json));
        EXPECT_EQ(result.has_value(), c.readable) << c.name << (result ? "" : ": " + result.error().message);
    }
}

TEST(SignalMessageTest, DeeplyNestedSummaryIsUnreadable) {
    auto nested = [](int depth) {
        std::string text = R"({"t":"bye","stats":{"quality":)";
        for (int i = 0; i < depth; ++i) text += R"({"a":)";
        text += "1";
        for (int i = 0; i < depth; ++i) text += "}";
        return Json::parse(text + "}}");
    };
    EXPECT_TRUE(SignalMessage::decode(nested(63)));
    EXPECT_FALSE(SignalMessage::decode(nested(100000)));
}

TEST(SignalMessageTest, FieldNamesOfRenamedKeysAreNotRead) {
    auto m = SignalMessage::decode(parse(R"({"t":"connect","accountToken":"a","fromToken":"f","account_token":"b"})"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->accountToken, "b");
    EXPECT_FALSE(m->fromToken);
}

TEST(SignalMessageTest, ValuesNoJsonTextCarriesFailToEncode) {
    SignalMessage m("signal");
    m.data = SignalData{};
    m.data->view = SignalData::View{1, 1, true, std::nan("")};
    auto encoded = m.encode();
    ASSERT_FALSE(encoded);
    EXPECT_NE(encoded.error().message.find("data.view.scale"), std::string::npos);

    SignalMessage bad("x");
    bad.name = std::string("\xC3\x28");  // not UTF-8
    EXPECT_FALSE(bad.encode());

    SignalMessage summary("bye");
    summary.stats = SignalMessage::ByeStats{};
    summary.stats->quality = Json::array();
    EXPECT_FALSE(summary.encode());
}

TEST(SendOfferTest, MakeCountsAllListsTwentyAndCleansNames) {
    std::vector<std::pair<std::string, std::int64_t>> entries;
    std::int64_t expected = 0;
    for (int i = 0; i < 25; ++i) {
        std::int64_t size = i == 7 ? -5 : 1000 + i;
        entries.push_back({"file" + std::to_string(i), size});
        if (size > 0) expected += size;
    }
    entries[0].first = std::string(130, 'a') + "\u202E";
    entries[1].first = "line\nfeed\u200Ename\x7F";
    auto offer = SendOffer::make(entries);
    EXPECT_EQ(offer.files.size(), 20u);
    EXPECT_EQ(offer.count, 25);
    EXPECT_EQ(offer.bytes, expected);
    EXPECT_EQ(offer.files[0].n, std::string(120, 'a'));
    EXPECT_EQ(offer.files[1].n, "linefeedname");
    EXPECT_EQ(offer.files[7].s, 0);

    // Sizes near the limit do not wrap into a negative total.
    auto huge = SendOffer::make({{"a", std::numeric_limits<std::int64_t>::max()}, {"b", 1}});
    EXPECT_EQ(huge.bytes, std::numeric_limits<std::int64_t>::max());
}

TEST(SendOfferTest, CleanedKeepsCountsAndCutsByCharacters) {
    // "é" written as e + combining accent is one character: 121 of them keep 120, accent included.
    std::string accented;
    for (int i = 0; i < 121; ++i) accented += "e\u0301";
    SendOffer offer{{{"a\nb", -5}, {accented, 1}}, 9, 99};
    auto clean = offer.cleaned();
    EXPECT_EQ(clean.files[0], (SendOffer::File{"ab", 0}));
    EXPECT_EQ(clean.files[1].n.size(), 120 * std::string("e\u0301").size());
    EXPECT_EQ(clean.count, 9);
    EXPECT_EQ(clean.bytes, 99);
}

}  // namespace
}  // namespace kn
