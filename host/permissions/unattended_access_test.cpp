#include "host/permissions/unattended_access.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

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

}  // namespace
}  // namespace kn
