#include "host/permissions/unattended_access.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "host/permissions/counting_keychain.h"
#include "host/permissions/permission_profile.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

class UnattendedTest : public ::testing::Test {
protected:
    dispatch::ManualClock clock;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-unattended-" + std::to_string(::getpid()));
    UserDefaults defaults{dir / "defaults.json", dir / "managed"};
    FileKeychain keychain{dir / "keychain"};
    UnattendedPasswords passwords{defaults, keychain};
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(UnattendedTest, ProofsV1AndV2WithReplayMemory) {
    auto stored = passwords.makeProof("123456789", "secret pass");
    ASSERT_EQ(stored.size(), 32u);
    auto proof = passwords.requestProof(stored, "123456789");
    EXPECT_EQ(proof.nonce.size(), 32u);
    EXPECT_EQ(passwords.check(proof, {"x", stored}, "123456789"), 1u);
    // The same nonce again is a replay for an hour.
    EXPECT_FALSE(passwords.verify(proof, {stored}, "123456789"));
    clock.advance(3601s);
    EXPECT_TRUE(passwords.verify(proof, {stored}, "123456789"));

    // A short nonce, upper-case hex, v1 only; a wrong password's value.
    auto other = passwords.requestProof(passwords.makeProof("123456789", "other"), "123456789");
    EXPECT_FALSE(passwords.verify(other, {stored}, "123456789"));
    auto shortNonce = passwords.requestProof(stored, "123456789");
    shortNonce.nonce = "0123456789abcde";
    EXPECT_FALSE(passwords.verify(shortNonce, {stored}, "123456789"));
    auto upper = passwords.requestProof(stored, "123456789");
    for (auto& c : *upper.proof2) c = static_cast<char>(std::toupper(c));
    EXPECT_TRUE(passwords.verify(upper, {stored}, "123456789"));
    auto v1 = passwords.requestProof(stored, "123456789");
    v1.proof2.reset();
    EXPECT_TRUE(passwords.verify(v1, {stored}, "123456789"));
    (void)defaults.set("unattendedV1Allowed", false);
    auto v1Late = passwords.requestProof(stored, "123456789");
    EXPECT_TRUE(v1Late.proof.empty());
    v1Late.proof = UnattendedPasswords::hmacHex(stored, v1Late.nonce);
    v1Late.proof2.reset();
    EXPECT_FALSE(passwords.verify(v1Late, {stored}, "123456789"));
}

TEST_F(UnattendedTest, MatchPasswordChoosesTheFirstRecordAndItsProfile) {
    passwords.addPassword("Office", "pw", PermissionProfile::kStandardID, "123456789");
    passwords.addPassword("Again", "pw", PermissionProfile::kUnattendedID, "123456789");
    auto list = passwords.passwords();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "host");
    EXPECT_TRUE(passwords.isAvailable());
    auto proof = passwords.requestProof(UnattendedPasswords::passwordDigest("123456789", "pw"), "123456789");
    auto match = passwords.matchPassword(proof, "123456789");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->password.label, "Office");
    EXPECT_EQ(match->password.profileID, PermissionProfile::kStandardID);
}

TEST_F(UnattendedTest, AccessPasswordShapeAndSpellings) {
    for (int i = 0; i < 50; ++i) {
        auto p = newAccessPassword();
        ASSERT_EQ(p.size(), 9u);
        EXPECT_EQ(p[4], '-');
        for (std::size_t j = 0; j < p.size(); ++j) {
            if (j == 4) continue;
            EXPECT_NE(std::string_view("ACDEFGHJKMNPQRTUVWXY34679").find(p[j]), std::string_view::npos);
        }
    }
    auto forms = accessPasswordSpellings("ABCD-EFGH");
    std::sort(forms.begin(), forms.end());
    EXPECT_EQ(forms, (std::vector<std::string>{"abcd efgh", "abcd-efgh", "abcdefgh"}));
    EXPECT_EQ(accessPasswordSpellings("abcdefgh").size(), 2u);
}

TEST_F(UnattendedTest, HoursWindow) {
    using namespace UnattendedHours;
    EXPECT_EQ(parseTime(" 7 : 0 "), 420);
    EXPECT_EQ(parseTime("24:00"), std::nullopt);
    EXPECT_EQ(parseTime("7"), std::nullopt);
    EXPECT_EQ(parseDays(" "), std::vector<int>{});
    EXPECT_EQ(parseDays("x,9"), std::nullopt);
    EXPECT_EQ(parseDays("+3, 1,1"), (std::vector<int>{1, 3}));
    std::vector<int> weekdays{1, 2, 3, 4, 5};
    EXPECT_TRUE(hoursAllow(1, 420, weekdays, 420, 1140));
    EXPECT_FALSE(hoursAllow(1, 1140, weekdays, 420, 1140));
    EXPECT_FALSE(hoursAllow(6, 600, weekdays, 420, 1140));
    // Across midnight the early morning belongs to the day before.
    EXPECT_TRUE(hoursAllow(6, 60, weekdays, 1320, 120));
    EXPECT_FALSE(hoursAllow(1, 60, weekdays, 1320, 120));
    EXPECT_TRUE(withinHours(defaults));
    EXPECT_EQ(hoursText(defaults), "Mon, Tue, Wed, Thu, Fri 07:00–19:00");
}

// Codes checked against oathtool, the outside implementation of the same standard.
TEST_F(UnattendedTest, TwoFactorCodesMatchOathtool) {
    std::string secret = "12345678901234567890";
    std::string hexSecret;
    for (unsigned char c : secret) hexSecret += fmt::format("{:02x}", c);
    auto wall = dispatch::wallNow();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
    std::string command = fmt::format("oathtool --totp -N @{} {} 2>/dev/null", seconds, hexSecret);
    FILE* p = popen(command.c_str(), "r");
    ASSERT_TRUE(p);
    char line[32] = {};
    bool got = fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    ASSERT_TRUE(got) << "oathtool is missing";
    std::string oracle(line, 6);
    EXPECT_EQ(TwoFactorCode::code(secret, wall), oracle);

    TwoFactorCode codes;
    EXPECT_FALSE(codes.verify(oracle, std::nullopt));
    EXPECT_TRUE(codes.verify(oracle.substr(0, 3) + " " + oracle.substr(3), secret));
    EXPECT_FALSE(codes.verify(oracle, secret));  // used once
    EXPECT_TRUE(codes.verify(TwoFactorCode::code(secret, wall - 30s), secret));
    EXPECT_FALSE(codes.verify(TwoFactorCode::code(secret, wall + 90s), secret));
}

// Reference values worked out with Python's hashlib and hmac.
TEST_F(UnattendedTest, DigestKeyAndProofMatchTheReference) {
    auto digest = UnattendedPasswords::passwordDigest("123456789", "correct horse");
    std::string digestHex;
    for (unsigned char c : digest) digestHex += fmt::format("{:02x}", c);
    EXPECT_EQ(digestHex, "b0dd9b87f10d01ef4a8c6aca350555ba9e215cfa80474c6791850bfde2ec5ea5");
    UnattendedAccess::Proof proof;
    proof.nonce = "00112233445566778899aabbccddeeff";
    proof.proof2 = UnattendedPasswords::hmacHex(passwords.derivedKey("123456789", digest), proof.nonce);
    EXPECT_EQ(proof.proof2->substr(0, 8), "d7b3f590");
    EXPECT_EQ(UnattendedPasswords::hmacHex(digest, proof.nonce).substr(0, 8), "49dabbe3");
    // A v2-form value carries its key; it never answers a v1 proof.
    std::string v2 = std::string(1, '\x02') + passwords.derivedKey("123456789", digest);
    EXPECT_EQ(passwords.check(proof, {"other", v2}, "123456789"), 1u);
    UnattendedAccess::Proof v1;
    v1.nonce = "ffeeddccbbaa99887766554433221100";
    v1.proof = UnattendedPasswords::hmacHex(digest, v1.nonce);
    EXPECT_FALSE(passwords.verify(v1, {v2}, "123456789"));
    EXPECT_TRUE(passwords.verify(v1, {digest}, "123456789"));
}

TEST_F(UnattendedTest, AnUnstoredPasswordAddsNoRecordAndABadRecordCostsNoOther) {
    testing::CountingKeychain refusing;
    refusing.failWrites = true;
    UnattendedPasswords failing(defaults, refusing);
    EXPECT_FALSE(failing.addPassword("Helpdesk", "0123456789", PermissionProfile::kUnattendedID, "123456789"));
    EXPECT_EQ(failing.passwords().size(), 1u);  // the main password alone

    Json bad{{"id", "X"}, {"label", 3}, {"profileID", PermissionProfile::kStandardID}};
    (void)defaults.set("unattendedPasswords",
                       Json::array({{{"id", "host"}, {"label", ""}, {"profileID", PermissionProfile::kUnattendedID}},
                                    bad,
                                    {{"id", "A"}, {"label", "Desk"}, {"profileID", PermissionProfile::kStandardID}}}));
    auto list = passwords.passwords();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].label, "Desk");
    auto added = passwords.addPassword("Second", "0123456789", PermissionProfile::kStandardID, "123456789");
    ASSERT_TRUE(added);
    auto stored = *defaults.object("unattendedPasswords");
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[2]["id"], *added);
    EXPECT_EQ(stored[3], bad);
}

TEST_F(UnattendedTest, TheServerEndsV1AndStoredValuesMoveToV2) {
    auto added = passwords.addPassword("Desk", "correct horse", PermissionProfile::kUnattendedID, "123456789");
    ASSERT_TRUE(added);
    EXPECT_EQ((*keychain.read("unattended-" + *added))->size(), 32u);
    passwords.setV1Allowed(Json("no"), "123456789");  // not a Boolean: ignored
    EXPECT_TRUE(passwords.v1Allowed());
    passwords.setV1Allowed(Json(false), "123456789");
    EXPECT_FALSE(passwords.v1Allowed());
    auto value = **keychain.read("unattended-" + *added);
    ASSERT_EQ(value.size(), 33u);
    EXPECT_EQ(value[0], '\x02');
    // The technician's first-form value still proves it, with v2 only.
    auto proof = passwords.requestProof(UnattendedPasswords::passwordDigest("123456789", "correct horse"), "123456789");
    EXPECT_TRUE(proof.proof.empty());
    ASSERT_TRUE(passwords.matchPassword(proof, "123456789"));
}

TEST_F(UnattendedTest, TwoFactorLinkAndBase32) {
    EXPECT_EQ(TwoFactorCode::base32("12345678901234567890"), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    EXPECT_EQ(TwoFactorCode::base32("f"), "MY");
    EXPECT_EQ(TwoFactorCode::newSecret().size(), 20u);
    EXPECT_EQ(TwoFactorCode::setupLink("12345678901234567890", "123456789"),
              "otpauth://totp/Kestrelon:123%20456%20789?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
              "&issuer=Kestrelon&digits=6&period=30");
    // The RFC 6238 SHA-1 vectors: the last six digits of the eight published (the year-2603 one lies past
    // what the system clock holds in nanoseconds).
    std::string secret = "12345678901234567890";
    struct Vector {
        long long at;
        const char* code;
    };
    for (auto v : std::vector<Vector>{{59, "287082"}, {1111111109, "081804"}, {1111111111, "050471"},
                                      {1234567890, "005924"}, {2000000000, "279037"}})
        EXPECT_EQ(TwoFactorCode::code(secret, dispatch::WallTime(std::chrono::seconds(v.at))), v.code) << v.at;
    // Pruning runs also for a code of the wrong length; five and seven digits are refused.
    TwoFactorCode codes;
    auto now = TwoFactorCode::code(secret, dispatch::wallNow());
    EXPECT_FALSE(codes.verify(now.substr(0, 5), secret));
    EXPECT_FALSE(codes.verify(now + "0", secret));
    EXPECT_TRUE(codes.verify(now, secret));
    EXPECT_FALSE(codes.verify(now, secret));
    clock.advance(120s);
    EXPECT_FALSE(codes.verify(TwoFactorCode::code(secret, dispatch::wallNow() - 60s), secret));
    EXPECT_TRUE(codes.verify(TwoFactorCode::code(secret, dispatch::wallNow() + 30s), secret));
}

TEST_F(UnattendedTest, HoursTables) {
    using namespace UnattendedHours;
    std::vector<int> friday{5};
    struct Case {
        int day, minute;
        bool inside;
    };
    for (auto c : std::vector<Case>{{5, 23 * 60, true}, {6, 2 * 60, true}, {5, 2 * 60, false}, {6, 23 * 60, false}})
        EXPECT_EQ(hoursAllow(c.day, c.minute, friday, 22 * 60, 6 * 60), c.inside) << c.day << " " << c.minute;
    EXPECT_TRUE(hoursAllow(5, 0, friday, 0, 0));
    EXPECT_TRUE(hoursAllow(5, 1439, friday, 0, 0));
    EXPECT_TRUE(hoursAllow(1, 420, {1}, 420, 420));
    EXPECT_FALSE(hoursAllow(1, 419, {1, 2, 3, 4, 5}, 420, 1140));
    EXPECT_EQ(parseDays("0, 3, 8"), std::vector<int>{3});
    EXPECT_EQ(parseDays(std::nullopt), std::nullopt);
    EXPECT_EQ(parseTime("8:5"), 485);
    for (const char* bad : {"25:00", "12:60", "12", "12:30:00", "", "-1:00", "a:b"}) EXPECT_EQ(parseTime(bad), std::nullopt) << bad;
    (void)defaults.set("unattendedHoursOn", true);
    (void)defaults.set("unattendedDays", "  ");
    EXPECT_FALSE(withinHours(defaults));
    EXPECT_EQ(hoursText(defaults), "– 07:00–19:00");
    EXPECT_FALSE(hoursManaged(defaults));
}

// The week as the locale begins it, and the test against the computer's clock in its own zone.
TEST_F(UnattendedTest, HoursInTheLocalesWeekAndZone) {
    using namespace UnattendedHours;
    std::vector<std::string> names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    EXPECT_EQ(weekday(0, 2, names), (std::pair<int, std::string>{1, "Mon"}));
    EXPECT_EQ(weekday(6, 2, names), (std::pair<int, std::string>{7, "Sun"}));
    EXPECT_EQ(weekday(0, 1, names), (std::pair<int, std::string>{7, "Sun"}));
    EXPECT_EQ(weekday(1, 1, names), (std::pair<int, std::string>{1, "Mon"}));
    (void)defaults.set("unattendedDays", "7,1");
    EXPECT_EQ(hoursText(defaults, "en_US"), "Sun, Mon 07:00–19:00");
    EXPECT_EQ(hoursText(defaults, "en_GB"), "Mon, Sun 07:00–19:00");

    // Friday 2026-01-02 23:30 in Berlin is 22:30 UTC; a window 22:00–06:00 on Fridays holds then and
    // at 02:00 on Saturday, but not on Saturday night.
    const char* oldZone = getenv("TZ");
    std::string saved = oldZone ? oldZone : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    (void)defaults.set("unattendedHoursOn", true);
    (void)defaults.set("unattendedDays", "5");
    (void)defaults.set("unattendedFrom", "22:00");
    (void)defaults.set("unattendedTo", "6:00");
    auto utc = [](int day, int hour, int minute) {
        return dispatch::ManualClock::defaultWallStart() + std::chrono::hours(24 * (day - 1) + hour) +
               std::chrono::minutes(minute);
    };
    struct Case {
        int day, hour, minute;  // of January 2026, UTC
        bool inside;
    };
    for (auto c : std::vector<Case>{{2, 22, 30, true}, {3, 0, 59, true}, {3, 5, 0, false}, {3, 22, 30, false},
                                    {2, 20, 59, false}}) {
        clock.setWallTime(utc(c.day, c.hour, c.minute));
        EXPECT_EQ(withinHours(defaults), c.inside) << c.day << " " << c.hour << ":" << c.minute;
    }
    if (oldZone) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

}  // namespace
}  // namespace kn
