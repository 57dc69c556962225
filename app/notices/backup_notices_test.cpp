#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/notices/app_notices.h"
#include "app/notices/notices_fixture.h"
#include "platform/net/url_error.h"

using namespace kn;
using namespace std::chrono_literals;
using kn::testing::NoticesTest;

namespace {

// Signed files made by testdata/make_backup_notices.py (Python's cryptography) with the RFC 8032
// test key, read at the fixture's time with the running version 2.0.
struct Fixture {
    Json json;
    Fixture() {
        std::ifstream in(std::string(KN_NOTICES_TESTDATA) + "/backup_notices.json");
        std::stringstream text;
        text << in.rdbuf();
        json = Json::parse(text.str());
    }
    std::string file(const std::string& name) const { return json.at("files").at(name).get<std::string>(); }
    std::string publicKey() const { return json.at("publicKey").get<std::string>(); }
    double now() const { return json.at("now").get<double>(); }
    AppNotices::BackupReading reading() const { return {publicKey(), now(), "2.0", {"en", "https://web.example"}}; }
};

const Fixture& fixture() {
    static Fixture f;
    return f;
}

std::vector<std::string> ids(const std::vector<AppNotices::Notice>& notices) {
    std::vector<std::string> out;
    for (const auto& n : notices) out.push_back(n.id);
    return out;
}

}  // namespace

TEST(BackupReading, AcceptsOnlyFreshFilesSignedByTheKey) {
    const auto& f = fixture();
    auto valid = AppNotices::readBackup(f.file("valid"), f.reading());
    ASSERT_TRUE(valid.has_value());
    ASSERT_EQ(valid->size(), 1u);
    EXPECT_EQ((*valid)[0], (AppNotices::Notice{"outage", "Kestrelon\u2019s server is down for maintenance.",
                                               "https://status.example.org/", "Learn More", true}));

    for (const char* name : {"issuedJustInside", "emptyNotices"})
        EXPECT_TRUE(AppNotices::readBackup(f.file(name), f.reading()).has_value()) << name;
    EXPECT_EQ(AppNotices::readBackup(f.file("emptyNotices"), f.reading())->size(), 0u);
    EXPECT_EQ(AppNotices::readBackup(f.file("noticesNotObjects"), f.reading())->size(), 0u);

    for (const char* name : {"tampered", "wrongKind", "issued30DaysAgo", "issued31DaysAgo", "issuedADayAhead",
                             "issued2DaysAhead", "issuedAsText", "otherKey", "payloadNotObject", "signatureNotBase64"})
        EXPECT_FALSE(AppNotices::readBackup(f.file(name), f.reading()).has_value()) << name;
    for (const char* body : {"", "not json", "[]", R"({"payload": 1, "signature": ""})"})
        EXPECT_FALSE(AppNotices::readBackup(body, f.reading()).has_value()) << body;

    // Without a usable key every file is rejected.
    auto reading = f.reading();
    for (std::optional<std::string> key : {std::optional<std::string>(), std::optional<std::string>("AAAA"),
                                           std::optional<std::string>("not base64")}) {
        reading.publicKey = key;
        EXPECT_FALSE(AppNotices::readBackup(f.file("valid"), reading).has_value());
    }
}

TEST(BackupReading, TargetingRulesKeepOnlyNoticesMeantForThisProgram) {
    const auto& f = fixture();
    auto notices = AppNotices::readBackup(f.file("targeting"), f.reading());
    ASSERT_TRUE(notices.has_value());
    EXPECT_EQ(ids(*notices), (std::vector<std::string>{
                                 "keep-plain", "keep-platforms-empty", "keep-platforms-not-list",
                                 "keep-platforms-not-texts", "keep-platforms-linux", "keep-until-today",
                                 "keep-versions-empty", "keep-versions-match", "keep-below-2.0.1", "keep-from-2.0"}));
    // The day moves on at midnight UTC: "until" today is kept through that day only.
    auto nextDay = f.reading();
    nextDay.now += 86'400 - 0.5;
    EXPECT_EQ(ids(*AppNotices::readBackup(f.file("targeting"), nextDay))[5], "keep-until-today");
    nextDay.now += 1;
    EXPECT_EQ(ids(*AppNotices::readBackup(f.file("targeting"), nextDay))[5], "keep-versions-empty");
    // No running version counts as "0".
    auto noVersion = f.reading();
    noVersion.runningVersion = "";
    auto kept = ids(*AppNotices::readBackup(f.file("targeting"), noVersion));
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "keep-from-2.0"), 0);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "keep-below-2.0.1"), 1);
}

TEST(BackupReading, CompareVersions) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"1.10", "1.9", 1}, {"1.2", "1.2.0", 0}, {"2", "10", -1},     {"1.2b", "1.2", -1}, {"1..2", "1.2", 0},
        {"", "0", 0},       {"0.0", "", 0},      {"x.1", "0.1", 0},   {"3", "2.99", 1},    {"1.2.3", "1.2.4", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(AppNotices::compareVersions(c.a, c.b), c.expected) << c.a << " " << c.b;
}

TEST_F(NoticesTest, BackupAddressesAreFilteredAndStoredOnChangeOnly) {
    make();
    auto take = [&](const Json& value) {
        notices->receiveBackupAddresses(value);
        clock.runUntilIdle();
    };
    take(Json::array({"https://a.example/n.json", "http://b.example/n.json", "https://c.example/", "https://d.example/",
                      "https://e.example/"}));
    EXPECT_EQ(stored("noticesBackupURLs"),
              (std::vector<std::string>{"https://a.example/n.json", "https://c.example/", "https://d.example/"}));
    EXPECT_TRUE(log.contains(
        "Kestrelon: notices' backup addresses: https://a.example/n.json https://c.example/ https://d.example/"));

    auto lines = log.lines().size();
    take(Json::array({"https://a.example/n.json", "https://c.example/", "https://d.example/"}));
    EXPECT_EQ(log.lines().size(), lines);
    take(Json("https://x.example/"));  // not a list: nothing changes
    take(Json::array({"https://x.example/", 5}));
    EXPECT_EQ(stored("noticesBackupURLs").size(), 3u);
    take(Json::array({"ftp://x.example/", "https://bad address/"}));
    EXPECT_TRUE(defaults->stringArray("noticesBackupURLs").has_value());
    EXPECT_TRUE(stored("noticesBackupURLs").empty());
}

namespace {

// Fetches that the test answers by hand.
struct FakeFetch {
    std::vector<std::string> asked;
    std::vector<AppNotices::FetchCompletion> pending;
    AppNotices::Fetch function() {
        return [this](const std::string& address, AppNotices::FetchCompletion completion) {
            asked.push_back(address);
            pending.push_back(std::move(completion));
        };
    }
    void answer(AppNotices::FetchOutcome outcome) {
        ASSERT_FALSE(pending.empty());
        auto completion = std::move(pending.front());
        pending.erase(pending.begin());
        completion(std::move(outcome));
    }
};

}  // namespace

class BackupFlowTest : public NoticesTest {
protected:
    void SetUp() override {
        NoticesTest::SetUp();
        environment.publicKey = fixture().publicKey();
        environment.fetch = fetch.function();
        defaults->set("noticesBackupURLs",
                      Json::array({"https://one.example/b.json", "https://two.example/b.json", "https://three.example/"}));
        make();
    }
    static AppNotices::FetchOutcome file(const std::string& name) { return {std::nullopt, 200, fixture().file(name)}; }

    FakeFetch fetch;
};

TEST_F(BackupFlowTest, ReadsTheBackupAfterThreeMinutesAndTriesEachAddressInTurn) {
    notices->serverReachabilityChanged(false, true);
    clock.advance(100s);
    notices->serverReachabilityChanged(false, true);  // connecting, then offline: the silence began at the first
    clock.advance(79s);
    EXPECT_TRUE(fetch.asked.empty()) << "179 s without the server";
    clock.advance(1s);
    ASSERT_EQ(fetch.asked, (std::vector<std::string>{"https://one.example/b.json"}));

    fetch.answer({net::urlError(net::timedOut, "The request timed out."), 0, std::nullopt});
    EXPECT_TRUE(log.contains("Kestrelon: the notices' backup at one.example didn't do: The request timed out."));
    ASSERT_EQ(fetch.asked.size(), 2u) << "the next address is asked at once";
    fetch.answer({std::nullopt, 404, "missing"});
    EXPECT_TRUE(log.contains("Kestrelon: the notices' backup at two.example didn't do: HTTP 404"));
    fetch.answer(file("tampered"));
    EXPECT_TRUE(log.contains("Kestrelon: the notices' backup at three.example didn't do: not signed by Kestrelon, or too old"));
    EXPECT_TRUE(fetch.pending.empty()) << "the pass ends after the last address";
    EXPECT_TRUE(notices->shown().empty());

    // The next pass comes 600 to 660 s after this one started.
    clock.advance(599s);  // 599 s since the pass began
    EXPECT_EQ(fetch.asked.size(), 3u);
    clock.advance(91s);
    ASSERT_EQ(fetch.asked.size(), 4u);
    fetch.answer(file("valid"));
    EXPECT_TRUE(log.contains("Kestrelon: the server doesn't answer: 1 notice(s) from its backup at one.example"));
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"outage"}));
    ASSERT_EQ(alerts.size(), 1u);

    // A server notice of the same id wins over the backup's.
    receive(Json::array({{{"id", "outage"}, {"text", "from the server"}}}));
    ASSERT_EQ(notices->shown().size(), 1u);
    EXPECT_EQ(notices->shown()[0].text, "from the server");
}

TEST_F(BackupFlowTest, BackupNoticesGoWhenTheServerAnswersOrIsNotWanted) {
    for (bool online : {true, false}) {
        notices->serverReachabilityChanged(false, true);
        clock.advance(180s);
        ASSERT_FALSE(fetch.pending.empty());
        fetch.answer(file("valid"));
        EXPECT_EQ(shownIds(), (std::vector<std::string>{"outage"}));

        notices->serverReachabilityChanged(online, online);  // answers again, or is dormant / LAN only
        EXPECT_TRUE(notices->shown().empty());
        EXPECT_TRUE(log.contains("Kestrelon: the server answers again: the backup's notices go"));
        fetch.asked.clear();
        clock.advance(15min);
        EXPECT_TRUE(fetch.asked.empty()) << "no fetch while the server answers or is not wanted";
    }
}

TEST_F(BackupFlowTest, LateOrEmptyFiles) {
    notices->serverReachabilityChanged(false, true);
    clock.advance(180s);
    fetch.answer(file("valid"));
    ASSERT_EQ(notices->backupNotices().size(), 1u);

    // A valid file without notices replaces the earlier ones by none.
    clock.advance(11min);
    ASSERT_EQ(fetch.pending.size(), 1u);
    fetch.answer(file("emptyNotices"));
    EXPECT_TRUE(notices->backupNotices().empty());
    EXPECT_TRUE(log.contains("Kestrelon: the server doesn't answer: 0 notice(s) from its backup at one.example"));

    // A file that arrives after the server answered again changes nothing.
    clock.advance(11min);
    ASSERT_EQ(fetch.pending.size(), 1u);
    notices->serverReachabilityChanged(true, true);
    fetch.answer(file("valid"));
    EXPECT_TRUE(notices->backupNotices().empty());
    EXPECT_TRUE(notices->shown().empty());
}
