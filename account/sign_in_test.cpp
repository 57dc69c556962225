// Password sign-in: the sign-in key against Python's hashlib, and sign-in, the one-time move to the
// key, two-factor codes, sign-out and the people list against the local test server.

#include <gtest/gtest.h>

#include <cstdio>

#include "account/account_store.h"
#include "account/account_test_support.h"
#include "account/sign_in.h"
#include "platform/defaults/user_defaults.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using testing::AccountTest;
using testing::waitFor;

// The key as Python's hashlib computes it, from the same salt rule the server uses.
std::string pythonSignInKey(const std::string& password, const std::string& email) {
    Json args{password, email};
    std::string script =
        "import base64,hashlib,json,sys\n"
        "p,e=json.loads(sys.argv[1])\n"
        "e=e.strip(' \\t\\n\\r\\x00\\x0b')\n"
        "e=''.join(chr(ord(c)+32) if 'A'<=c<='Z' else c for c in e)\n"
        "k=hashlib.pbkdf2_hmac('sha256',p.encode(),b'morvane-signin-w4\\n'+e.encode(),600000,32)\n"
        "print(base64.b64encode(k).decode())\n";
    std::string quotedArg = "'";
    for (char c : args.dump()) quotedArg += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quotedArg += "'";
    std::string quotedScript = "'";
    for (char c : script) quotedScript += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quotedScript += "'";
    FILE* pipe = popen(("python3 -c " + quotedScript + " " + quotedArg).c_str(), "r");
    char line[128] = {};
    EXPECT_TRUE(pipe && fgets(line, sizeof line, pipe));
    if (pipe) pclose(pipe);
    std::string key(line);
    while (!key.empty() && key.back() == '\n') key.pop_back();
    return key;
}

TEST(SignInKey, MatchesHashlibForTheSaltAndIterations) {
    struct Case {
        std::string password;
        std::string email;
    };
    const std::vector<Case> cases = {
        {"halden-test-ada-1", "ada@halden.example"},
        {" p\u00e4ssw\u00f6rd \u00df ", " \tAda@Halden.EXAMPLE\n"},   // blanks kept in the password, trimmed in the e-mail
        {"\u5bc6\u7801", "\u00c4da@halden.example"},                  // an A with diaeresis stays upper-case
        {"x", "ada@halden.example\f"},                               // a form feed is not trimmed
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.email);
        auto key = signInKey(c.password, c.email);
        EXPECT_EQ(key.size(), 44u);
        EXPECT_EQ(key, pythonSignInKey(c.password, c.email));
    }
}

TEST(SignInKey, TrimsOnlyTheSixCharactersAndLowersOnlyASCII) {
    EXPECT_EQ(signInKeyEmail(std::string(" \t\n\r\0\x0b" "AdA@X.Org\n", 16)), "ada@x.org");
    EXPECT_EQ(signInKeyEmail("\u00c4DA@x"), "\u00c4da@x");
    EXPECT_EQ(signInKeyEmail("a@x\f"), "a@x\f");
    // Composed and decomposed forms of one password are different passwords.
    EXPECT_NE(signInKey("\u00e9", "a@x"), signInKey("e\u0301", "a@x"));
    EXPECT_EQ(signInKey("pw", " A@X\n"), signInKey("pw", "a@x"));
}

class SignInTest : public AccountTest {
protected:
    std::pair<std::optional<std::string>, std::optional<std::string>> signIn(
        AccountStore& store, const std::string& email, const std::string& password,
        std::optional<std::string> otp = std::nullopt, std::optional<std::string> recovery = std::nullopt) {
        bool done = false;
        std::pair<std::optional<std::string>, std::optional<std::string>> result;
        store.signIn(email, password, otp, recovery, [&](std::optional<std::string> message, std::optional<std::string> code) {
            result = {message, code};
            done = true;
        });
        waitFor(done);
        return result;
    }
};

TEST_F(SignInTest, SignsInStoresTheTokenAndFillsTheStore) {
    auto store = AccountStore::make(false);
    AccountStore::setCurrent(store);
    int signIns = 0;
    std::vector<std::string> vault;
    store->onSignIn = [&] { signIns++; };
    accountServices().useLoginVaultPassword = [&](const std::string& password, const std::string& key) {
        vault = {password, key};
    };
    auto [message, code] = signIn(*store, "Ada@Halden.example", "halden-test-ada-1");
    EXPECT_EQ(message, std::nullopt);
    EXPECT_EQ(code, std::nullopt);
    ASSERT_TRUE(accountToken());
    EXPECT_TRUE(keychain_->read(kAccountTokenItem).value().has_value());
    ASSERT_TRUE(store->user());
    EXPECT_EQ(store->user()->id, "u-ada");
    EXPECT_TRUE(AccountStore::isOperator());
    EXPECT_TRUE(operatorLogging());
    EXPECT_EQ(signIns, 1);
    EXPECT_FALSE(defaults_->boolean(kSignedInWithSSODefault));
    EXPECT_EQ(vault.at(0), "halden-test-ada-1");

    auto login = server_->requests("login").at(0)["body"];
    EXPECT_EQ(login["email"], "Ada@Halden.example") << "sent as typed";
    EXPECT_EQ(login["auth_key"], signInKey("halden-test-ada-1", "ada@halden.example"));
    EXPECT_FALSE(login.contains("password"));
    EXPECT_EQ(login["lang"], "en");
    AccountStore::setCurrent(nullptr);
}

TEST_F(SignInTest, SendsThePasswordItselfOnlyOnceWhenTheAccountMovesToTheKey) {
    auto store = AccountStore::make(false);
    EXPECT_EQ(signIn(*store, "bo@halden.example", "halden-test-bo-22").first, std::nullopt);
    EXPECT_EQ(defaults_->stringArray(kSignInKeyAccountsDefault), (std::vector<std::string>{"bo@halden.example"}));
    store->signOut();
    EXPECT_EQ(signIn(*store, "bo@halden.example", "halden-test-bo-22").first, std::nullopt);

    auto logins = server_->requests("login");
    ASSERT_EQ(logins.size(), 3u);
    EXPECT_FALSE(logins[0]["body"].contains("password"));
    EXPECT_EQ(logins[1]["body"]["password"], "halden-test-bo-22");
    EXPECT_EQ(logins[1]["body"]["auth_key"], logins[0]["body"]["auth_key"]);
    EXPECT_FALSE(logins[2]["body"].contains("password"));

    // Should the server ask again for an account on the key, the password stays here.
    server_->fault({{"action", "login"}, {"status", 401},
                    {"body", R"({"error": "Password once more.", "code": "password_upgrade"})"}});
    auto [message, code] = signIn(*store, "BO@halden.example ", "halden-test-bo-22");
    EXPECT_EQ(code, "password_refused");
    EXPECT_EQ(message, "The server asked for your password itself. Kestrelon no longer sends it for this account, so it wasn't sent.");
    EXPECT_EQ(server_->requests("login").size(), 4u);
    EXPECT_EQ(defaults_->stringArray(kSignInKeyAccountsDefault)->size(), 1u) << "sorted, without duplicates";
}

TEST_F(SignInTest, TwoFactorRefusalsStillRecordTheAccountAndCodesAreCleaned) {
    auto store = AccountStore::make(false);
    auto [message, code] = signIn(*store, "cleo@halden.example", "halden-test-cleo-3");
    EXPECT_EQ(code, "2fa_required");
    EXPECT_EQ(message, "Enter the 6-digit code from your authenticator app.");
    EXPECT_TRUE(isSignInKeyAccount("cleo@halden.example"));
    EXPECT_FALSE(accountToken());

    EXPECT_EQ(signIn(*store, "cleo@halden.example", "halden-test-cleo-3", "000 000").second, "2fa_invalid");
    EXPECT_EQ(signIn(*store, "cleo@halden.example", "halden-test-cleo-3", std::nullopt, "  RCVR-7Q4M-2K9D\t").second,
              std::nullopt);
    auto logins = server_->requests("login");
    EXPECT_EQ(logins.at(1)["body"]["otp"], "000000");
    EXPECT_EQ(logins.at(2)["body"]["recovery_code"], "RCVR-7Q4M-2K9D");
}

TEST_F(SignInTest, ATokenThatCannotBeKeptIsNoSuccess) {
    testing::RefusingKeychain refusing;
    accountServices().keychain = &refusing;
    resetAccountTokenCacheForTesting();
    auto store = AccountStore::make(false);
    int signIns = 0;
    store->onSignIn = [&] { signIns++; };
    auto [message, code] = signIn(*store, "ada@halden.example", "halden-test-ada-1");
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("keychain"), std::string::npos);
    EXPECT_EQ(store->user(), std::nullopt);
    EXPECT_EQ(signIns, 0);
    EXPECT_EQ(accountToken(), std::nullopt);
}

TEST_F(SignInTest, AnswersWithoutATokenTextChangeNothing) {
    auto store = AccountStore::make(false);
    server_->fault({{"action", "login"}, {"status", 200}, {"body", R"({"token": 42, "user": {"id": "u", "email": "e"}})"}});
    EXPECT_EQ(signIn(*store, "ada@halden.example", "x").first, "Unexpected answer from the server.");
    EXPECT_EQ(accountToken(), std::nullopt);
    EXPECT_EQ(store->user(), std::nullopt);
}

TEST_F(SignInTest, SignOutWithoutATokenSendsNothingButResets) {
    auto store = AccountStore::make(false);
    int signOuts = 0;
    store->onSignOut = [&] { signOuts++; };
    store->setUser(AccountStore::User{"u", "e@x", "", false, false, "", "", std::nullopt});
    store->signOut();
    EXPECT_EQ(signOuts, 1);
    EXPECT_EQ(store->user(), std::nullopt);
    kn::testing::runFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(server_->requests("logout").empty());
}

TEST_F(SignInTest, ChangesThePasswordWithBothKeys) {
    auto store = AccountStore::make(false);
    ASSERT_EQ(signIn(*store, "ada@halden.example", "halden-test-ada-1").first, std::nullopt);
    bool done = false;
    std::optional<std::string> result = "unset";
    store->changePassword("halden-test-ada-1", "new-pass-2", "ada@halden.example", [&](std::optional<std::string> message) {
        result = message;
        done = true;
    });
    waitFor(done);
    EXPECT_EQ(result, std::nullopt);
    auto body = server_->requests("password").at(0)["body"];
    EXPECT_EQ(body["new_auth_key"], signInKey("new-pass-2", "ada@halden.example"));
    EXPECT_EQ(body["old_auth_key"], signInKey("halden-test-ada-1", "ada@halden.example"));
    EXPECT_FALSE(body.contains("old"));
}

TEST_F(SignInTest, ReadsOnlyCompletePeopleAndKeepsThemOnAnError) {
    auto store = AccountStore::make(false);
    store->readPeople(Json{{"people", {{{"id", "1"}, {"email", "a@x"}}, {{"id", "2"}}, {{"id", "3"}, {"email", "c@x"}, {"name", "C"}}}}});
    ASSERT_EQ(store->people().size(), 2u);
    EXPECT_EQ(store->people()[1].name, "C");
    store->readPeople(std::unexpected(accountClientError(500, "x")));
    EXPECT_EQ(store->people().size(), 2u);
}

}  // namespace
}  // namespace kn
