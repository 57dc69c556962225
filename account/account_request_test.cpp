// The account API client against the local test server: how every kind of answer is classified,
// what the client adds to a body, and what answers do to the store.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "account/account_store.h"
#include "account/account_test_support.h"
#include "platform/dispatch/dispatch.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using testing::AccountTest;
using testing::waitFor;

struct Sent {
    int calls = 0;
    bool onMain = true;
    std::optional<AccountAnswer> answer;
};

// Sends the action and waits for its one completion; checks it ran once and on the main thread.
AccountAnswer send(AccountStore& store, Json body, bool withToken) {
    auto sent = std::make_shared<Sent>();
    bool done = false;
    store.accountRequest(std::move(body), withToken, [sent, &done](AccountAnswer answer) {
        sent->calls++;
        sent->onMain = sent->onMain && dispatch::mainQueue().isCurrent();
        sent->answer = std::move(answer);
        done = true;
    });
    EXPECT_EQ(sent->calls, 0) << "completed inside the call";
    waitFor(done);
    kn::testing::runFor(std::chrono::milliseconds(30));
    EXPECT_EQ(sent->calls, 1);
    EXPECT_TRUE(sent->onMain);
    return *sent->answer;
}

class AccountRequestTest : public AccountTest {};

TEST_F(AccountRequestTest, ClassifiesEveryKindOfAnswer) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        bool tokenStored;
        bool ok;
        std::string message;
        std::optional<std::string> code;
        bool signsOut;
    };
    const std::string policyText = "Your team's access rules don't allow this from here or at this time.";
    const std::vector<Case> cases = {
        {"200 object", 200, R"({"user": 1})", true, true, "", std::nullopt, false},
        {"200 array", 200, "[1, 2]", true, false, "Server error (200)", std::nullopt, false},
        {"200 empty", 200, "", true, false, "Server error (200)", std::nullopt, false},
        {"200 text", 200, "fine", true, false, "Server error (200)", std::nullopt, false},
        {"204", 204, "", true, false, "Server error (204)", std::nullopt, false},
        {"500 with error", 500, R"({"error": "Down for repairs."})", true, false, "Down for repairs.", std::nullopt, false},
        {"401 without code", 401, R"({"error": "Please sign in again."})", true, false, "Please sign in again.", std::nullopt, true},
        {"401 with code", 401, R"({"error": "Code?", "code": "2fa_required"})", true, false, "Code?", "2fa_required", false},
        {"401 without token", 401, R"({"error": "Please sign in again."})", false, false, "Please sign in again.", std::nullopt, false},
        {"426", 426, R"({"update": {"minimum": "9.1"}})", true, false, "Server error (426)", std::nullopt, false},
        {"access-policy as error", 403, R"({"error": "access-policy"})", true, false, policyText, "access-policy", false},
        {"access-policy as code", 403, R"({"error": "Not from this network.", "code": "access-policy"})", true, false,
         "Not from this network.", "access-policy", false},
    };
    std::optional<std::string> body426;
    accountServices().readUpdateRequired = [&](std::optional<std::string> body) { body426 = body; };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetAccountTokenCacheForTesting();
        if (c.tokenStored) ASSERT_TRUE(storeAccountToken("tok-1"));
        else ASSERT_TRUE(removeAccountToken());
        auto store = AccountStore::make(false);
        AccountStore::setCurrent(store);
        int signedOutHooks = 0;
        store->onSignedOutByServer = [&] { signedOutHooks++; };
        server_->fault({{"action", "me"}, {"status", c.status}, {"body", c.body}});

        auto answer = send(*store, Json{{"a", "me"}}, true);
        ASSERT_EQ(answer.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(answer.error().message, c.message);
            EXPECT_EQ(answer.error().serverCode, c.code);
            EXPECT_EQ(answer.error().domain, "Kestrelon");
            EXPECT_EQ(answer.error().code, c.status);
        }
        EXPECT_EQ(store->signedOutByServer(), c.signsOut);
        EXPECT_EQ(signedOutHooks, c.signsOut ? 1 : 0);
        EXPECT_EQ(accountToken().has_value(), c.tokenStored && !c.signsOut);
        if (c.code == "access-policy") {
            EXPECT_EQ(store->accessRefusal(), c.message);
        }
    }
    ASSERT_TRUE(body426);
    EXPECT_EQ(Json::parse(*body426)["update"]["minimum"], "9.1");
}

TEST_F(AccountRequestTest, CompletesTheBodyAsTheServerExpectsIt) {
    auto store = AccountStore::make(false);
    send(*store, Json{{"a", "status"}, {"vault", 7}}, false);
    send(*store, Json{{"a", "status"}, {"app", {{"platform", "own"}}}}, true);
    auto requests = server_->requests("status");
    ASSERT_EQ(requests.size(), 2u);
    auto& first = requests[0]["body"];
    EXPECT_EQ(first["vault"], 1);
    EXPECT_EQ(first["app"]["platform"], "linux");
    EXPECT_FALSE(first.contains("token"));
    auto& second = requests[1]["body"];
    EXPECT_EQ(second["app"], Json({{"platform", "own"}}));
    EXPECT_EQ(second["token"], "") << "wanted but none stored: the empty text";
}

TEST_F(AccountRequestTest, RefusalLastsUntilASuccessWithTheToken) {
    ASSERT_TRUE(storeAccountToken("tok-1"));
    auto store = AccountStore::make(false);
    server_->fault({{"action", "status"}, {"status", 403}, {"body", R"({"error": "access-policy", "message": "Office hours only."})"}});
    send(*store, Json{{"a", "status"}}, true);
    EXPECT_EQ(store->accessRefusal(), "Office hours only.");
    send(*store, Json{{"a", "status"}}, false);
    EXPECT_EQ(store->accessRefusal(), "Office hours only.") << "a success without the token leaves it";
    send(*store, Json{{"a", "status"}}, true);
    EXPECT_EQ(store->accessRefusal(), std::nullopt);
}

TEST_F(AccountRequestTest, NotesARequiredSingleSignOnWithTheAddressOfItsStart) {
    auto store = AccountStore::make(false);
    server_->fault({{"action", "status"}, {"status", 403},
                    {"body", R"({"error": "Use SSO.", "code": "sso_required", "sso": {"start": "https://idp.example/s?team=t&email=Dag%40Norrvik.Example"}})"}});
    auto answer = send(*store, Json{{"a", "status"}}, false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().serverCode, "sso_required");
    ASSERT_TRUE(store->ssoRequired());
    EXPECT_EQ(store->ssoRequired()->email, "dag@norrvik.example");
    EXPECT_EQ(store->ssoRequired()->start, "https://idp.example/s?team=t&email=Dag%40Norrvik.Example");
}

TEST_F(AccountRequestTest, AReleasedStoreStillGetsItsCompletionButNoStateChange) {
    ASSERT_TRUE(storeAccountToken("tok-1"));
    auto store = AccountStore::make(false);
    server_->fault({{"action", "me"}, {"status", 401}, {"body", R"({"error": "gone"})"}, {"delay", 0.3}});
    bool done = false;
    store->accountRequest(Json{{"a", "me"}}, true, [&](AccountAnswer answer) {
        EXPECT_FALSE(answer);
        done = true;
    });
    store.reset();
    waitFor(done);
    EXPECT_EQ(accountToken(), "tok-1") << "nobody was signed out";
}

TEST_F(AccountRequestTest, RequestsGoOnlyToAPermittedServerAddress) {
    std::string base = server_->url() + "///";
    accountServices().serverURL = [base] { return base; };
    auto store = AccountStore::make(false);
    send(*store, Json{{"a", "status"}}, false);
    EXPECT_EQ(server_->requests("status").at(0)["path"], "/account.php");

    accountServices().serverURL = [] { return std::string("http://api.example"); };
    int calls = 0;
    store->accountRequest(Json{{"a", "status"}}, false, [&](AccountAnswer answer) {
        calls++;
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code, 0);
        EXPECT_EQ(answer.error().message, "Server error (0)");
    });
    EXPECT_EQ(calls, 1) << "no request can be formed: completes at once";
}

TEST_F(AccountRequestTest, SignOutByTheServerOnlyForTheStoredToken) {
    ASSERT_TRUE(storeAccountToken("Token-A"));
    auto store = AccountStore::make(false);
    std::vector<std::string> hooks;
    store->onSignOut = [&] { hooks.push_back("signOut"); };
    store->onSignedOutByServer = [&] { hooks.push_back("byServer"); };
    store->serverSignedOut("token-a");
    EXPECT_TRUE(hooks.empty());
    EXPECT_EQ(accountToken(), "Token-A");
    store->serverSignedOut("Token-A");
    EXPECT_EQ(hooks, (std::vector<std::string>{"signOut", "byServer"}));
    EXPECT_TRUE(store->signedOutByServer());
    EXPECT_EQ(accountToken(), std::nullopt);
    EXPECT_FALSE(keychain_->read(kAccountTokenItem).value().has_value());
}

// Counts keychain reads, slowly, so that two threads asking at once would both read without the lock.
class CountingKeychain final : public Keychain {
public:
    std::atomic<int> reads{0};
protected:
    Result<std::optional<std::string>> doRead(std::string_view, std::string_view) override {
        reads++;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::optional<std::string>("tok");
    }
    Result<void> doWrite(std::string_view, std::string_view, std::string_view) override { return {}; }
    Result<void> doRemove(std::string_view, std::string_view) override { return {}; }
    Result<std::map<std::string, std::string>> doLoadAll(std::string_view) override { return std::map<std::string, std::string>{}; }
};

TEST_F(AccountRequestTest, TheTokenIsReadFromTheKeychainOnceAndNotUTF8CountsAsNone) {
    CountingKeychain counting;
    accountServices().keychain = &counting;
    resetAccountTokenCacheForTesting();
    std::thread a([] { EXPECT_EQ(accountToken(), "tok"); });
    std::thread b([] { EXPECT_EQ(accountToken(), "tok"); });
    a.join();
    b.join();
    EXPECT_EQ(accountToken(), "tok");
    EXPECT_EQ(counting.reads, 1);

    accountServices().keychain = keychain_.get();
    ASSERT_TRUE(keychain_->write(kAccountTokenItem, std::string("\xC3\x28", 2)));
    resetAccountTokenCacheForTesting();
    EXPECT_EQ(accountToken(), std::nullopt);
}

TEST_F(AccountRequestTest, ATokenTheKeychainRefusesIsNotKept) {
    testing::RefusingKeychain refusing;
    accountServices().keychain = &refusing;
    resetAccountTokenCacheForTesting();
    EXPECT_FALSE(storeAccountToken("tok"));
    EXPECT_EQ(accountToken(), std::nullopt);
}

TEST(DigitsOnly, KeepsNumberCharactersOfAnyScript) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (auto& c : std::vector<Case>{{"123 456-789", "123456789"},
                                     {" - -  ", ""},
                                     {"", ""},
                                     {"\u0661\u0662\u0663 x", "\u0661\u0662\u0663"},  // Arabic-Indic digits
                                     {"\u00bd\u2167a", "\u00bd\u2167"}}) {        // a fraction and a Roman numeral
        EXPECT_EQ(digitsOnly(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace kn
