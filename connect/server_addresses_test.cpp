#include <gtest/gtest.h>

#include <filesystem>

#include "connect/server_addresses.h"
#include "connect/signaling_client.h"
#include "platform/dispatch/dispatch.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

class ServerAddressesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kn-addresses-XXXXXX";
        dir = mkdtemp(pattern);
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
    }
    void TearDown() override {
        setApplicationInfo("KNServerURL", std::nullopt);
        setApplicationInfo("KNWebURL", std::nullopt);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    std::unique_ptr<UserDefaults> defaults;
};

TEST_F(ServerAddressesTest, SettingThenInformationKeyThenBuiltIn) {
    ASSERT_TRUE(defaults->set("serverURL", " \thttps://team.example/ "));
    EXPECT_EQ(apiURL(*defaults), "https://team.example/api.php");
    EXPECT_EQ(webURL(*defaults), "https://team.example/");

    ASSERT_TRUE(defaults->set("serverURL", "https://team.example// "));
    EXPECT_EQ(apiURL(*defaults), "https://team.example/api.php");

    ASSERT_TRUE(defaults->set("serverURL", "  \t "));
    EXPECT_EQ(serverURL(*defaults), kBuiltInAPIServerBase);
    EXPECT_EQ(webURL(*defaults), productWebSite);
    setApplicationInfo("KNServerURL", "https://own.example");
    setApplicationInfo("KNWebURL", "https://www.own.example");
    EXPECT_EQ(apiURL(*defaults), "https://own.example/api.php");
    EXPECT_EQ(webURL(*defaults), "https://www.own.example");

    for (auto* bad : {"team.example", "ftp://team.example", "https://", "https://team example", "http://team.example"}) {
        ASSERT_TRUE(defaults->set("serverURL", bad));
        EXPECT_FALSE(apiURL(*defaults)) << bad;
    }
}

TEST_F(ServerAddressesTest, RetiredServerSettingIsRemovedOthersStay) {
    testing::LogCapture log;
    ASSERT_TRUE(defaults->set("serverURL", "HTTPS://SERVER.KESTRELON.NET//"));
    migrateServerSetting(*defaults);
    EXPECT_FALSE(defaults->string("serverURL"));
    EXPECT_TRUE(log.contains("Kestrelon: server setting HTTPS://SERVER.KESTRELON.NET// replaced by the default (api.kestrelon.app)"));

    ASSERT_TRUE(defaults->set("serverURL", "https://server.kestrelon.net.example"));
    migrateServerSetting(*defaults);
    EXPECT_EQ(defaults->string("serverURL"), "https://server.kestrelon.net.example");
}

// Sessions that never answer, counted.
struct SilentSession : ServerSession {
    struct Task : ServerTask {
        void cancel() override {}
        bool isRunning() const override { return true; }
    };
    explicit SilentSession(std::vector<net::HttpRequest>& log) : log(log) {}
    std::shared_ptr<ServerTask> start(net::HttpRequest r, ServerReplyHandler) override {
        log.push_back(std::move(r));
        return std::make_shared<Task>();
    }
    void invalidateAndCancel() override {}
    std::vector<net::HttpRequest>& log;
};

TEST_F(ServerAddressesTest, WarmUpOpensOneConnectionPerFourSecondsAndExpires) {
    dispatch::ManualClock clock;
    std::vector<net::HttpRequest> heads;
    int made = 0;
    setServerSessionFactory([&] {
        ++made;
        return std::make_shared<SilentSession>(heads);
    });
    ASSERT_TRUE(defaults->set("serverURL", "https://team.example/"));
    warmUpConnection(*defaults);
    clock.advance(3900ms);
    warmUpConnection(*defaults);
    EXPECT_EQ(made, 1);
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].method, "HEAD");
    EXPECT_EQ(heads[0].url, "https://team.example/");
    clock.advance(200ms);
    warmUpConnection(*defaults);
    EXPECT_EQ(made, 2);

    clock.advance(4400ms);
    EXPECT_TRUE(takeWarmSession());
    EXPECT_FALSE(takeWarmSession());  // taken means gone

    warmUpConnection(*defaults);
    clock.advance(5s);
    EXPECT_FALSE(takeWarmSession());
    setServerSessionFactory({});
}

TEST(SignalingTextTest, GroupedIDAndNamesSummary) {
    const std::pair<const char*, const char*> ids[] = {
        {"123456789", "123 456 789"}, {"1234", "123 4"}, {"", ""}, {"1234567", "123 456 7"}, {"e\u0301e\u0301e\u0301e", "e\u0301e\u0301e\u0301 e"}};
    for (auto& [in, out] : ids) EXPECT_EQ(groupedID(in), out) << in;

    EXPECT_EQ(namesSummary({"A", "B", "C", "D"}, 4), "A, B, C and 1 more");
    EXPECT_EQ(namesSummary({"A", "B"}, 2), "A and B");
    EXPECT_EQ(namesSummary({"A", "B", "C"}, 3), "A, B and C");
    EXPECT_EQ(namesSummary({"A", "B", "C"}, 2), "A, B, C");
    EXPECT_EQ(namesSummary({"A"}, 12), "A and 11 more");
}

TEST(SignalingTextTest, HelloFactsNameThisSystem) {
    auto facts = SignalingClient::helloFacts();
    EXPECT_EQ(facts["platform"], "linux");
    EXPECT_TRUE(facts["version"].is_string());
    EXPECT_FALSE(facts["os"].get<std::string>().empty());
    EXPECT_FALSE(facts.contains("brand"));
    if (facts.contains("lang")) {
        EXPECT_LE(facts["lang"].get<std::string>().size(), 35u);
    }
}

}  // namespace
}  // namespace kn
