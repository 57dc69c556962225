// Single sign-on against the local test server and its stand-in identity provider: the start address,
// the returned address's checks, and the exchange.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "account/account_store.h"
#include "account/account_test_support.h"
#include "account/sign_in.h"
#include "account/single_sign_on.h"
#include "platform/defaults/user_defaults.h"
#include "platform/net/url.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using testing::AccountTest;
using testing::waitFor;

// What the browser does with the start address: one GET, whose redirect names the app's address.
std::string followToApp(const std::string& address) {
    auto parts = net::parseUrl(address);
    auto hostPort = address.substr(address.find("://") + 3);
    auto slash = hostPort.find('/');
    std::string target = hostPort.substr(slash);
    int port = std::stoi(hostPort.substr(hostPort.find(':') + 1, slash));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    close(fd);
    auto at = answer.find("Location: ");
    EXPECT_NE(at, std::string::npos) << answer;
    return answer.substr(at + 10, answer.find("\r\n", at) - at - 10);
}

struct Outcome {
    bool done = false;
    std::optional<std::string> message;
    std::optional<std::string> code;
};

class SingleSignOnTest : public AccountTest {
protected:
    void SetUp() override {
        AccountTest::SetUp();
        accountServices().openURL = [this](const std::string& address) {
            opened_.push_back(address);
            return true;
        };
        store_ = AccountStore::make(false);
    }
    SignInCompletion into(Outcome& outcome) {
        return [&outcome](std::optional<std::string> message, std::optional<std::string> code) {
            outcome = {true, message, code};
        };
    }
    std::vector<std::string> opened_;
    std::shared_ptr<AccountStore> store_;
};

TEST_F(SingleSignOnTest, SignsInThroughTheBrowserAndTheAppAddress) {
    Outcome outcome;
    store_->signInWithSSO("  dag@norrvik.example\n", into(outcome));
    ASSERT_TRUE(kn::testing::runUntil([&] { return !opened_.empty(); }));
    EXPECT_EQ(server_->requests("sso_discover").at(0)["body"]["email"], "dag@norrvik.example");

    auto start = net::parseUrl(opened_[0]);
    ASSERT_TRUE(start);
    std::map<std::string, std::string> query;
    for (auto& [name, value] : net::queryItems(start->query)) query[name] = value.value_or("");
    EXPECT_EQ(query["client"], "app");
    EXPECT_EQ(query["return"], "scheme");
    EXPECT_EQ(query["challenge"].size(), 43u);
    EXPECT_EQ(query["state"].size(), 22u);
    EXPECT_EQ(query["challenge"].find_first_of("+/="), std::string::npos);
    EXPECT_NE(opened_[0].find("&client=app&challenge="), std::string::npos) << "joined with & to the start's own query";

    auto back = followToApp(opened_[0]);
    EXPECT_TRUE(back.starts_with("kestrelon://sso?"));
    EXPECT_TRUE(handleSSOCallback(back));
    waitFor(outcome.done);
    EXPECT_EQ(outcome.message, std::nullopt);
    EXPECT_EQ(outcome.code, std::nullopt);
    ASSERT_TRUE(store_->user());
    EXPECT_EQ(store_->user()->email, "dag@norrvik.example");
    EXPECT_TRUE(defaults_->boolean(kSignedInWithSSODefault));
    EXPECT_FALSE(handleSSOCallback(back)) << "no attempt waits any more";
}

TEST_F(SingleSignOnTest, RefusesAddressesThatDoNotComeBackAsExpected) {
    struct Case {
        const char* name;
        std::string query;  // after the right or wrong state
        const char* host;
        bool rightState;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"another attempt's state", "&code=abc", "sso", false, "sso_expired"},
        {"wrong host", "&code=abc", "connect", true, "sso_failed"},
        {"provider error", "&error=sso_no_account", "sso", true, "sso_no_account"},
        {"neither code nor error", "", "sso", true, "sso_failed"},
        {"empty code", "&code=", "sso", true, "sso_failed"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        opened_.clear();
        store_->startSSO(server_->url() + "/sso/start?team=team-norrvik", into(outcome));
        ASSERT_EQ(opened_.size(), 1u);
        std::string state;
        for (auto& [name, value] : net::queryItems(net::parseUrl(opened_[0])->query))
            if (name == "state") state = *value;
        std::string address = std::string("kestrelon://") + c.host + "?state=" + (c.rightState ? state : "X" + state) + c.query;
        EXPECT_TRUE(store_->handleSSOCallback(address));
        waitFor(outcome.done);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.message, ssoErrorText(c.code));
    }
    EXPECT_EQ(ssoErrorText("sso_no_account"), "You don't have an account in your team yet. Ask your team's administrator to add you.");
    EXPECT_TRUE(server_->requests("sso_exchange").empty());
}

TEST_F(SingleSignOnTest, ARequiredSignOnIsTakenUpWithoutDiscovery) {
    Outcome login;
    store_->signIn("dag@norrvik.example", "whatever", std::nullopt, std::nullopt, into(login));
    waitFor(login.done);
    EXPECT_EQ(login.code, "sso_required");
    ASSERT_TRUE(store_->ssoRequired());

    Outcome outcome;
    store_->signInWithSSO("DAG@Norrvik.example ", into(outcome));
    EXPECT_EQ(store_->ssoRequired(), std::nullopt);
    EXPECT_EQ(opened_.size(), 1u);
    EXPECT_TRUE(server_->requests("sso_discover").empty());
    store_->cancelSSO();
    waitFor(outcome.done);
    EXPECT_EQ(outcome.message, std::nullopt);
    EXPECT_EQ(outcome.code, "sso_cancelled");
}

TEST_F(SingleSignOnTest, NamesTheDomainWithoutSingleSignOn) {
    Outcome outcome;
    store_->signInWithSSO("a@b@halden.example", into(outcome));
    waitFor(outcome.done);
    EXPECT_EQ(outcome.code, "sso_none");
    EXPECT_EQ(outcome.message, "Single sign-on isn't set up for halden.example. Sign in with your password.");
}

TEST_F(SingleSignOnTest, PlainHttpStartsOnlyTowardsAPlainHttpServer) {
    Outcome refused;
    accountServices().serverURL = [] { return std::string("https://api.example"); };
    store_->startSSO("http://idp.example/start", into(refused));
    ASSERT_TRUE(refused.done);
    EXPECT_EQ(refused.message, "Unexpected answer from the server.");
    EXPECT_TRUE(opened_.empty());

    accountServices().serverURL = [] { return std::string("http://127.0.0.1:1"); };
    Outcome accepted;
    store_->startSSO("http://idp.example/start", into(accepted));
    EXPECT_EQ(opened_.size(), 1u);
    EXPECT_TRUE(opened_[0].starts_with("http://idp.example/start?client=app&challenge="));
    store_->cancelSSO();
    waitFor(accepted.done);
}

TEST(SSOChallenge, IsTheS256TransformOfTheVerifier) {
    // RFC 7636, appendix B.
    EXPECT_EQ(ssoChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

}  // namespace
}  // namespace kn
