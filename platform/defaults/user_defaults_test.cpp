#include "platform/defaults/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "testing/log_capture.h"

namespace fs = std::filesystem;
using kn::Json;
using kn::UserDefaults;

namespace {

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kn_defaults_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(managed_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    UserDefaults make(std::vector<std::string> arguments = {}) { return UserDefaults(file_, managed_, std::move(arguments)); }

    fs::path dir_ = fs::temp_directory_path() / ("kn_defaults_test_" + std::to_string(::getpid()));
    fs::path file_ = dir_ / "config" / "defaults.json";
    fs::path managed_ = dir_ / "managed";
};

}  // namespace

TEST_F(UserDefaultsTest, HigherDomainsWin) {
    writeText(managed_ / "10-base.json", R"({"all": "managed", "both": "first file"})");
    writeText(managed_ / "20-site.json", R"({"both": "second file"})");
    writeText(managed_ / "notes.txt", R"({"txt": "ignored"})");
    writeText(file_, R"({"all": "persistent", "argPersReg": "persistent", "persReg": "persistent"})");
    auto defaults = make({"-all", "argument", "-argPersReg", "argument", "-argOnly", "argument"});
    defaults.registerDefaults(
        {{"all", "registered"}, {"argPersReg", "registered"}, {"persReg", "registered"}, {"regOnly", "registered"}});

    struct Case {
        const char* key;
        std::optional<Json> expected;
        bool forced;
    };
    const Case cases[] = {
        {"all", Json("managed"), true},
        {"both", Json("second file"), true},
        {"argPersReg", Json("argument"), false},
        {"argOnly", Json("argument"), false},
        {"persReg", Json("persistent"), false},
        {"regOnly", Json("registered"), false},
        {"txt", std::nullopt, false},
        {"absent", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(defaults.object(c.key), c.expected) << c.key;
        EXPECT_EQ(defaults.isForced(c.key), c.forced) << c.key;
    }
}

TEST_F(UserDefaultsTest, ArgumentValuesAreJsonWhenTheyParse) {
    auto defaults = make({"positional", "-count", "5", "-ratio", "1.5", "-flag", "true", "-quoted", "\"x y\"", "-yes",
                          "YES", "-list", "[\"a\",\"b\"]", "-word", "hello", "-nothing", "null", "-neg", "-3",
                          "-dangling"});
    struct Case {
        const char* key;
        std::optional<Json> expected;
    };
    const Case cases[] = {
        {"count", Json(5)},
        {"ratio", Json(1.5)},
        {"flag", Json(true)},
        {"quoted", Json("x y")},
        {"yes", Json("YES")},
        {"list", Json::array({"a", "b"})},
        {"word", Json("hello")},
        {"nothing", Json("null")},
        {"neg", Json(-3)},
        {"dangling", std::nullopt},
        {"positional", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(defaults.object(c.key), c.expected) << c.key;
    EXPECT_TRUE(defaults.boolean("yes"));
    EXPECT_EQ(defaults.stringArray("list"), (std::vector<std::string>{"a", "b"}));
}

TEST_F(UserDefaultsTest, TypedReadsCoerceLikeTheOriginalSettingsStore) {
    struct Case {
        Json value;
        std::optional<std::string> string;
        bool boolean;
        std::int64_t integer;
        double real;
    };
    const Case cases[] = {
        {Json("text"), "text", false, 0, 0.0},
        {Json("YES"), "YES", true, 0, 0.0},
        {Json("yes"), "yes", true, 0, 0.0},
        {Json("True"), "True", true, 0, 0.0},
        {Json("NO"), "NO", false, 0, 0.0},
        {Json("1"), "1", true, 1, 1.0},
        {Json("0"), "0", false, 0, 0.0},
        {Json(" 42 "), " 42 ", true, 42, 42.0},
        {Json("3.75"), "3.75", true, 3, 3.75},
        {Json("12abc"), "12abc", false, 0, 0.0},
        {Json(7), "7", true, 7, 7.0},
        {Json(-2), "-2", true, -2, -2.0},
        {Json(0), "0", false, 0, 0.0},
        {Json(2.0), "2", true, 2, 2.0},
        {Json(-2.9), "-2.9", true, -2, -2.9},
        {Json(1e19), "1e+19", true, 0, 1e19},  // out of range for an integer
        {Json(18446744073709551615u), "18446744073709551615", true, 0, 18446744073709551615.0},
        {Json(true), "1", true, 1, 1.0},
        {Json(false), "0", false, 0, 0.0},
        {Json::array({"a"}), std::nullopt, false, 0, 0.0},
        {Json::object({{"k", 1}}), std::nullopt, false, 0, 0.0},
    };
    auto defaults = make();
    for (const auto& c : cases) {
        defaults.registerDefaults({{"key", c.value}});
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(defaults.string("key"), c.string);
        EXPECT_EQ(defaults.boolean("key"), c.boolean);
        EXPECT_EQ(defaults.integer("key"), c.integer);
        EXPECT_DOUBLE_EQ(defaults.doubleValue("key"), c.real);
    }
    defaults.registerDefaults({{"nan", std::numeric_limits<double>::quiet_NaN()},
                               {"mixed", Json::array({"a", 1})},
                               {"dict", {{"k", 1}}}});
    EXPECT_EQ(defaults.integer("nan"), 0);
    EXPECT_FALSE(defaults.boolean("nan"));
    EXPECT_EQ(defaults.stringArray("mixed"), std::nullopt);
    EXPECT_EQ(defaults.dictionary("dict"), (Json{{"k", 1}}));
    EXPECT_EQ(defaults.dictionary("mixed"), std::nullopt);
    EXPECT_EQ(defaults.string("absent"), std::nullopt);
    EXPECT_FALSE(defaults.boolean("absent"));
    EXPECT_EQ(defaults.integer("absent"), 0);
}

TEST_F(UserDefaultsTest, BadJsonIsLoggedOnceReadAsEmptyAndKeptUntilASet) {
    const std::string damaged = "{\"serverURL\": \"https://x\",";
    writeText(file_, damaged);
    writeText(managed_ / "broken.json", "[1, 2]");
    kn::testing::LogCapture log;
    auto defaults = make();
    auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](auto& l) { return l.starts_with("Kestrelon defaults: ") && l.find(file_.string()) != std::string::npos; }),
              1);
    EXPECT_TRUE(log.contains((managed_ / "broken.json").string()));
    EXPECT_EQ(defaults.object("serverURL"), std::nullopt);
    EXPECT_FALSE(defaults.isForced("0"));

    EXPECT_TRUE(defaults.remove("serverURL"));
    defaults.registerDefaults({{"a", 1}});
    EXPECT_EQ(readText(file_), damaged) << "nothing but a set replaces the damaged file";
    EXPECT_EQ(log.lines().size(), lines.size()) << "reported once only";

    ASSERT_TRUE(defaults.set("appearance", "dark"));
    EXPECT_EQ(Json::parse(readText(file_)), (Json{{"appearance", "dark"}}));
}

TEST_F(UserDefaultsTest, WritesAreAtomicPrivateAndSurviveARestart) {
    {
        auto defaults = make();
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) ASSERT_TRUE(defaults.set("k" + std::to_string(t), i));
            });
        }
        for (auto& w : writers) w.join();
        ASSERT_TRUE(defaults.set("name", "Ünïcode \"quoted\""));
        ASSERT_TRUE(defaults.set("gone", true));
        ASSERT_TRUE(defaults.set("gone", nullptr));  // null removes
    }
    Json saved = Json::parse(readText(file_));
    EXPECT_EQ(saved, (Json{{"k0", 9}, {"k1", 9}, {"k2", 9}, {"k3", 9}, {"name", "Ünïcode \"quoted\""}}));
    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left";

    auto reopened = make();
    EXPECT_EQ(reopened.integer("k2"), 9);
    ASSERT_TRUE(reopened.remove("k2"));
    EXPECT_FALSE(Json::parse(readText(file_)).contains("k2"));
}

TEST_F(UserDefaultsTest, AFailedWriteIsReturnedAndLoggedButTheValueHolds) {
    // The settings folder's place is taken by a regular file: no write can succeed, even as root.
    writeText(dir_ / "blocked", "x");
    UserDefaults defaults(dir_ / "blocked" / "defaults.json", managed_);
    kn::testing::LogCapture log;
    auto result = defaults.set("hostID", 123456789);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_TRUE(log.contains("Kestrelon defaults: cannot save the settings"));
    EXPECT_EQ(defaults.integer("hostID"), 123456789);
}

TEST_F(UserDefaultsTest, ForcedKeysHideTheUsersValue) {
    writeText(managed_ / "profile.json", R"({"relayScope": "team"})");
    auto defaults = make({"-relayScope", "all"});
    EXPECT_TRUE(defaults.isForced("relayScope"));
    ASSERT_TRUE(defaults.set("relayScope", "none"));
    EXPECT_EQ(defaults.string("relayScope"), "team");
    EXPECT_EQ(Json::parse(readText(file_))["relayScope"], "none") << "the user's choice is still stored";
}

TEST_F(UserDefaultsTest, ObserversRunOnTheMainQueueForTheirKeyUntilDropped) {
    kn::dispatch::ManualClock clock;
    auto defaults = make();
    int appearance = 0, other = 0, dropped = 0;
    bool onMain = false;
    auto watch = defaults.observe("appearance", [&] {
        ++appearance;
        onMain = kn::dispatch::mainQueue().isCurrent();
    });
    auto watchOther = defaults.observe("other", [&] { ++other; });
    std::optional<UserDefaults::Observation> gone = defaults.observe("appearance", [&] { ++dropped; });

    std::thread([&] { (void)defaults.set("appearance", "dark"); }).join();
    EXPECT_EQ(appearance, 0) << "delivery waits for the main queue";
    clock.runUntilIdle();
    EXPECT_EQ(appearance, 1);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(dropped, 1);

    (void)defaults.remove("appearance");
    gone.reset();  // dropped after the change, before its delivery
    (void)defaults.remove("appearance");  // nothing there: no change
    clock.runUntilIdle();
    EXPECT_EQ(appearance, 2);
    EXPECT_EQ(dropped, 1);
    EXPECT_EQ(other, 0);
}
