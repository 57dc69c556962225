// Enrolment against the local test server (key route, single flight, refusal, leaving) and its retry
// on the manual clock.

#include <gtest/gtest.h>

#include <fstream>

#include "account/account_test_support.h"
#include "account/enrollment.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using testing::AccountTest;
using testing::waitFor;

constexpr const char* kHaldenKey = "KNE-7K3QD-M9XWA-2HRTB-PC4VN-8GJ6F";

TEST(EnrollmentKey, Normalises) {
    struct Case {
        std::string text;
        std::optional<std::string> key;
    };
    const std::vector<Case> cases = {
        {"KNE-7K3QD-M9XWA-2HRTB-PC4VN-8GJ6F", kHaldenKey},
        {" kne 7k3qd-m9xwa2hrtb pc4vn-8gj6f\n", kHaldenKey},
        {"KNE-OOOOO-IIIII-LLLLL-00000-11111", "KNE-00000-11111-11111-00000-11111"},
        {"KNE-7K3QD-M9XWA-2HRTB-PC4VN-8GJ6", std::nullopt},    // 24 characters
        {"KNE-7K3QD-M9XWA-2HRTB-PC4VN-8GJ6FF", std::nullopt},  // 26
        {"KNE-7K3QD-M9XWA-2HRTB-PC4VN-8GJ6U", std::nullopt},   // U is not in the alphabet
        {"7K3QD-M9XWA-2HRTB-PC4VN-8GJ6F", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(Enrollment::normalizedKey(c.text), c.key) << c.text;
}

class EnrollmentTest : public AccountTest {
protected:
    std::pair<std::optional<std::string>, std::optional<std::string>> enroll(Enrollment& enrollment,
                                                                            std::optional<std::string> key) {
        bool done = false;
        std::pair<std::optional<std::string>, std::optional<std::string>> result;
        enrollment.enroll(key, [&](std::optional<std::string> team, std::optional<std::string> error) {
            result = {team, error};
            done = true;
        });
        waitFor(done);
        return result;
    }
};

TEST_F(EnrollmentTest, EnrolsOnceLeavesAndKeepsTheKeyInTheKeychain) {
    Enrollment enrollment;
    EXPECT_EQ(enroll(enrollment, kHaldenKey).second, "This computer has no Kestrelon ID yet (no connection to the server?).");
    auto host = server_->registerHost();
    setRegisteredHost(host);

    auto [team, error] = enroll(enrollment, "kne-7k3qd m9xwa 2hrtb pc4vn 8gj6f");
    EXPECT_EQ(team, "Halden IT");
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(enrollment.team(), "Halden IT");
    EXPECT_EQ(defaults_->string("enrollDone"), "key:PC4VN-8GJ6F|" + host.id);
    EXPECT_EQ(defaults_->object("enrollKey"), std::nullopt) << "a team secret stays out of the settings";
    EXPECT_EQ(keychain_->read(kEnrollKeyItem).value(), kHaldenKey);
    auto body = server_->requests("enroll").at(0)["body"];
    EXPECT_EQ(body["key"], kHaldenKey);
    EXPECT_EQ(body["info"]["platform"], "linux");
    EXPECT_FALSE(body.contains("token"));

    // Settled: automatic attempts send nothing.
    EXPECT_EQ(enroll(enrollment, std::nullopt).first, "Halden IT");
    EXPECT_EQ(server_->requests("enroll").size(), 1u);

    bool left = false;
    enrollment.leave([&](std::optional<std::string> leaveError) {
        EXPECT_EQ(leaveError, std::nullopt);
        left = true;
    });
    waitFor(left);
    EXPECT_EQ(enrollment.team(), std::nullopt);
    EXPECT_EQ(defaults_->string("enrollLeft"), "1");
    EXPECT_EQ(keychain_->read(kEnrollKeyItem).value(), std::nullopt);
    EXPECT_EQ(enroll(enrollment, std::nullopt), std::make_pair(std::optional<std::string>(), std::optional<std::string>()));
    EXPECT_EQ(server_->requests("enroll").size(), 1u) << "after leaving, nothing automatic";
}

TEST_F(EnrollmentTest, OneRequestAnswersEveryWaitingCallerInOrder) {
    setRegisteredHost(server_->registerHost());
    server_->fault({{"path", "/account.php"}, {"action", "enroll"}, {"delay", 0.3}});
    Enrollment enrollment;
    std::vector<std::string> order;
    enrollment.enroll(kHaldenKey, [&](std::optional<std::string> team, std::optional<std::string>) { order.push_back("1:" + team.value_or("-")); });
    enrollment.enroll(kHaldenKey, [&](std::optional<std::string> team, std::optional<std::string>) { order.push_back("2:" + team.value_or("-")); });
    ASSERT_TRUE(kn::testing::runUntil([&] { return order.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(order, (std::vector<std::string>{"1:Halden IT", "2:Halden IT"}));
    EXPECT_EQ(server_->requests("enroll").size(), 1u);
}

TEST_F(EnrollmentTest, ARefusalSettlesUntilAnExplicitKey) {
    setRegisteredHost(server_->registerHost());
    Enrollment enrollment;
    auto [team, error] = enroll(enrollment, "KNE-22222-22222-22222-22222-22222");
    EXPECT_EQ(team, std::nullopt);
    EXPECT_EQ(error, "The key was refused.");
    enroll(enrollment, std::nullopt);
    EXPECT_EQ(server_->requests("enroll").size(), 1u);
    enroll(enrollment, "KNE-22222-22222-22222-22222-22222");
    EXPECT_EQ(server_->requests("enroll").size(), 2u);
}

TEST_F(EnrollmentTest, AKeyLeftInTheSettingsMovesToTheKeychainAndAForcedKeyWins) {
    ASSERT_TRUE(defaults_->set("enrollKey", kHaldenKey));
    EXPECT_EQ(Enrollment::storedKey(), kHaldenKey);
    EXPECT_EQ(defaults_->object("enrollKey"), std::nullopt);
    EXPECT_EQ(keychain_->read(kEnrollKeyItem).value(), kHaldenKey);

    std::filesystem::create_directories(folder_ / "forced");
    std::ofstream(folder_ / "forced" / "org.json") << R"({"enrollKey": "KNE-22222-22222-22222-22222-22222"})";
    UserDefaults forced(folder_ / "forced.json", folder_ / "forced");
    accountServices().defaults = &forced;
    Enrollment enrollment;
    EXPECT_EQ(enroll(enrollment, kHaldenKey).second, "This computer's configuration profile sets another enrollment key.");
    EXPECT_EQ(Enrollment::storedKey(), "KNE-22222-22222-22222-22222-22222");
    accountServices().defaults = defaults_.get();
}

TEST_F(EnrollmentTest, RetriesAfter900SecondsWhenTheServerDidNotSettle) {
    dispatch::ManualClock clock;
    setRegisteredHost(RegisteredHost{"123456789", "host-token"});
    Enrollment enrollment;
    int sent = 0;
    enrollment.transport = [&](net::HttpRequest request, std::move_only_function<void(Result<net::HttpResponse>)> done) {
        sent++;
        EXPECT_TRUE(request.url.ends_with("/account.php?a=enroll"));
        dispatch::mainQueue().async([done = std::move(done)]() mutable {
            done(net::HttpResponse{200, {}, R"({"added": true})"});  // no team: not yet
        });
    };
    std::optional<std::string> error;
    enrollment.enroll(kHaldenKey, [&](std::optional<std::string>, std::optional<std::string> e) { error = e; });
    clock.runUntilIdle();
    EXPECT_EQ(error, "The server did not answer.");
    EXPECT_EQ(sent, 1);
    clock.advance(std::chrono::seconds(899));
    EXPECT_EQ(sent, 1);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(sent, 2);
}

}  // namespace
}  // namespace kn
