// Passkeys with a stand-in authenticator against the local test server, and the payloads and texts.

#include <gtest/gtest.h>

#include "account/account_store.h"
#include "account/account_test_support.h"
#include "account/passkeys.h"
#include "platform/crypto/base64.h"
#include "platform/dispatch/dispatch.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using testing::AccountTest;
using testing::waitFor;

class FakeAuthenticator final : public PasskeyAuthenticator {
public:
    bool present = true;
    std::optional<Error> failure;
    int ceremonies = 0;
    std::optional<PasskeyRegistrationRequest> lastRegistration;

    bool available() override { return present; }
    void getAssertion(PasskeyAssertionRequest, std::move_only_function<void(Result<PasskeyAssertion>)> completion) override {
        ceremonies++;
        Result<PasskeyAssertion> result = PasskeyAssertion{{1, 2, 3}, {'{', '}'}, {9, 9}, {7}, std::nullopt};
        if (failure) result = std::unexpected(*failure);
        dispatch::mainQueue().async([result, completion = std::move(completion)]() mutable { completion(result); });
    }
    void makeCredential(PasskeyRegistrationRequest request,
                        std::move_only_function<void(Result<PasskeyRegistration>)> completion) override {
        ceremonies++;
        lastRegistration = request;
        Result<PasskeyRegistration> result = PasskeyRegistration{{1}, {'{', '}'}, {0xA0}, {5}, -7, {"usb"}};
        if (failure) result = std::unexpected(*failure);
        dispatch::mainQueue().async([result, completion = std::move(completion)]() mutable { completion(result); });
    }
};

struct PasskeyOutcome {
    bool done = false;
    std::optional<std::string> message;
    std::optional<std::string> code;
};

class PasskeysTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        accountServices().passkeys = authenticator_;
        store_ = AccountStore::make(false);
    }
    PasskeyOutcome signIn() {
        PasskeyOutcome outcome;
        store_->signInWithPasskey([&](std::optional<std::string> m, std::optional<std::string> c) { outcome = {true, m, c}; });
        waitFor(outcome.done);
        return outcome;
    }
    std::shared_ptr<FakeAuthenticator> authenticator_ = std::make_shared<FakeAuthenticator>();
    std::shared_ptr<AccountStore> store_;
};

TEST_F(PasskeysTest, SignInSendsTheAssertionAndShowsTheServersRefusal) {
    auto outcome = signIn();
    EXPECT_EQ(outcome.code, "passkey_unknown");
    EXPECT_EQ(outcome.message, "This passkey isn't registered with Kestrelon (any more). Sign in with your password.");
    auto finish = server_->requests("passkey_login_finish").at(0)["body"];
    EXPECT_EQ(finish["credential"]["id"], "AQID");
    EXPECT_EQ(finish["credential"]["rawId"], "AQID");
    EXPECT_EQ(finish["credential"]["type"], "public-key");
    EXPECT_EQ(finish["credential"]["response"]["signature"], "Bw");
    EXPECT_EQ(finish["lang"], "en");
    EXPECT_FALSE(finish.contains("token"));
}

TEST_F(PasskeysTest, SilentAndFailedCeremonies) {
    authenticator_->present = false;
    auto absent = signIn();
    EXPECT_EQ(absent.code, "passkey_cancelled");
    EXPECT_EQ(absent.message, std::nullopt);
    EXPECT_TRUE(server_->requests("passkey_login_begin").empty()) << "nothing is sent without an authenticator";

    authenticator_->present = true;
    authenticator_->failure = Error{kPasskeyErrorDomain, passkeyCancelled, "cancelled", 0};
    EXPECT_EQ(signIn().code, "passkey_cancelled");
    authenticator_->failure = Error{kPasskeyErrorDomain, passkeyMatchedExcluded, "excluded", 0};
    EXPECT_EQ(signIn().message, "This device or password manager already has a passkey for your account.");
    authenticator_->failure = Error{kPasskeyErrorDomain, passkeyFailed, "the key broke", 0};
    EXPECT_EQ(signIn().message, "The passkey didn't work: the key broke");

    authenticator_->failure.reset();
    int before = authenticator_->ceremonies;
    server_->fault({{"action", "passkey_login_begin"}, {"status", 200}, {"body", R"({"publicKey": {"rpId": "x", "challenge": ""}})"}});
    EXPECT_EQ(signIn().message, "Unexpected answer from the server.");
    EXPECT_EQ(authenticator_->ceremonies, before) << "no dialog for bad options";
}

TEST_F(PasskeysTest, AddingNeedsAUserAndReportsRegistrationRefusals) {
    PasskeyOutcome noUser;
    store_->addPasskey(std::nullopt, [&](std::optional<std::string> m, std::optional<std::string> c) { noUser = {true, m, c}; });
    ASSERT_TRUE(noUser.done);
    EXPECT_EQ(noUser.code, "passkey_cancelled");

    bool signedIn = false;
    store_->signIn("ada@halden.example", "halden-test-ada-1", std::nullopt, std::nullopt,
                   [&](std::optional<std::string>, std::optional<std::string>) { signedIn = true; });
    waitFor(signedIn);
    PasskeyOutcome added;
    store_->addPasskey(std::nullopt, [&](std::optional<std::string> m, std::optional<std::string> c) { added = {true, m, c}; });
    waitFor(added.done);
    EXPECT_EQ(added.code, "passkey_invalid");
    EXPECT_EQ(added.message, "The passkey couldn't be added. Try again.");
    ASSERT_TRUE(authenticator_->lastRegistration);
    EXPECT_EQ(authenticator_->lastRegistration->userName, "ada@halden.example");
    EXPECT_EQ(std::string(authenticator_->lastRegistration->userId.begin(), authenticator_->lastRegistration->userId.end()), "u-ada");
    auto finish = server_->requests("passkey_register_finish").at(0)["body"];
    EXPECT_EQ(finish["credential"]["response"]["attestationObject"], "oA");
    EXPECT_TRUE(finish["token"].is_string());

    server_->fault({{"action", "passkey_register_begin"}, {"status", 401},
                    {"body", R"({"error": "Enter your password.", "code": "password_required"})"}});
    PasskeyOutcome needsPassword;
    store_->addPasskey(std::nullopt, [&](std::optional<std::string> m, std::optional<std::string> c) { needsPassword = {true, m, c}; });
    waitFor(needsPassword.done);
    EXPECT_EQ(needsPassword.code, "password_required");
    EXPECT_EQ(needsPassword.message, "Enter your password.");
}

TEST(PasskeyOptions, RegistrationSkipsUndecodableExclusions) {
    Json answer = Json::parse(R"({"publicKey": {"challenge": "AAEC", "rp": {"id": "kestrelon.app"},
        "user": {"id": "dS1hZGE", "name": "ada"}, "excludeCredentials": [{"id": "AQI"}, {"id": ""}, {"id": "@@"}, {}]}})");
    auto options = passkeyRegistrationOptions(answer);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->excludedCredentials, (std::vector<crypto::Bytes>{{1, 2}}));
    EXPECT_EQ(options->challenge, (crypto::Bytes{0, 1, 2}));
    answer["publicKey"]["user"].erase("name");
    EXPECT_FALSE(passkeyRegistrationOptions(answer));

    EXPECT_FALSE(passkeyRequestOptions(Json::parse(R"({"publicKey": {"rpId": "x", "challenge": "a"}})")));
    EXPECT_TRUE(passkeyRequestOptions(Json::parse(R"({"publicKey": {"rpId": "x", "challenge": "AAEC"}})")));
}

TEST(PasskeyTexts, RefusalsBySignInOrRegistration) {
    EXPECT_EQ(passkeyErrorText("passkey_invalid", false), "The passkey couldn't be checked. Try again, or sign in with your password.");
    EXPECT_EQ(passkeyErrorText("passkey_invalid", true), "The passkey couldn't be added. Try again.");
    EXPECT_EQ(passkeyErrorText("passkey_limit", true), "You have the maximum number of passkeys. Remove one on the website first.");
    EXPECT_EQ(passkeyErrorText("password_invalid", true), "Wrong password.");
    EXPECT_EQ(passkeyErrorText("sso_required", false), std::nullopt);
    EXPECT_EQ(passkeyErrorText(std::nullopt, false), std::nullopt);
}

TEST(PasskeysOffered, OnlyForTheProductsOwnSiteWithAnAuthenticator) {
    auto fake = std::make_shared<FakeAuthenticator>();
    accountServices().passkeys = fake;
    accountServices().webURL = [] { return std::string("https://KESTRELON.APP/"); };
    EXPECT_TRUE(passkeysOffered());
    fake->present = false;
    EXPECT_FALSE(passkeysOffered());
    fake->present = true;
    accountServices().webURL = [] { return std::string("https://support.team.example"); };
    EXPECT_FALSE(passkeysOffered());
    EXPECT_EQ(passkeyPageURL(), "https://support.team.example/account/settings");
    accountServices() = AccountServices{};
    // This machine has no security key.
    accountServices().webURL = [] { return std::string("https://kestrelon.app"); };
    EXPECT_FALSE(passkeysOffered());
    accountServices() = AccountServices{};
}

}  // namespace
}  // namespace kn
