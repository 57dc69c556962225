#include "app/mainwindow/online_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

using namespace kn;
using namespace std::chrono_literals;

namespace {

struct WatchFixture {
    WatchFixture() {
        dir = std::filesystem::temp_directory_path() / ("kn-watch-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
        std::filesystem::remove_all(dir);
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
        services.queryOnline = [this](std::vector<std::string> ids, std::function<void(std::optional<std::set<std::string>>)> done) {
            asked.push_back(ids);
            pending = std::move(done);
        };
        services.connect = [this](const std::string& id, bool activate) { events.push_back("connect " + id + (activate ? "!" : "")); };
        services.announce = [this](const std::string& name, const std::string& id, bool c) {
            events.push_back("online " + name + " " + id + (c ? " connecting" : ""));
        };
        services.countFeature = [this](const std::string& f) { events.push_back(f); };
    }
    ~WatchFixture() { std::filesystem::remove_all(dir); }
    void answer(std::optional<std::set<std::string>> online) {
        auto done = std::move(pending);
        pending = nullptr;
        done(std::move(online));
    }
    static inline int n = 0;
    dispatch::ManualClock clock;
    std::filesystem::path dir;
    std::unique_ptr<UserDefaults> defaults;
    OnlineWatch::Services services;
    std::vector<std::vector<std::string>> asked;
    std::function<void(std::optional<std::set<std::string>>)> pending;
    std::vector<std::string> events;
};

}  // namespace

TEST(OnlineWatch, OneEntryPerIDTheAskingGateAndTwoInOneAnswer) {
    WatchFixture f;
    OnlineWatch watch(*f.defaults, f.services);
    watch.set(true, "111222333", "Studio", false);
    ASSERT_EQ(f.asked.size(), 1u);  // checks at once
    EXPECT_TRUE(watch.asking());
    watch.set(true, "111222333", "Studio", true);  // replaces the notify entry
    watch.set(true, "444555666", "", false);
    ASSERT_EQ(watch.items().size(), 2u);
    EXPECT_EQ(watch.items()[0].connects, true);
    f.clock.advance(60s);
    EXPECT_EQ(f.asked.size(), 1u);  // still waiting: not asked again
    f.answer(std::nullopt);          // no usable answer: everything stays
    EXPECT_FALSE(watch.asking());
    EXPECT_EQ(watch.items().size(), 2u);
    f.clock.advance(60s);
    ASSERT_EQ(f.asked.size(), 2u);
    EXPECT_EQ(f.asked[1], (std::vector<std::string>{"111222333", "444555666"}));
    f.answer(std::set<std::string>{"444555666", "111222333", "999999999"});
    EXPECT_TRUE(watch.items().empty());
    EXPECT_FALSE(watch.watching());
    EXPECT_FALSE(f.defaults->object("onlineWatch"));  // the key goes with the last entry
    EXPECT_EQ(f.events, (std::vector<std::string>{"notify_online", "connect_online", "notify_online",
                                                  "connect 111222333", "online Studio 111222333 connecting",
                                                  "online 444 555 666 444555666"}));
}

TEST(OnlineWatch, SevenDaysExactlyStayAndTheListSurvivesARestart) {
    WatchFixture f;
    {
        OnlineWatch watch(*f.defaults, f.services);
        watch.set(true, "111222333", "A", false);
        f.clock.advance(1s);
        watch.set(true, "444555666", "B", true);
        f.answer(std::set<std::string>{});
    }
    f.pending = nullptr;
    f.clock.setWallTime(f.clock.wallNow() + 604800s - 1s);  // A is exactly seven days old
    OnlineWatch again(*f.defaults, f.services);
    ASSERT_EQ(again.items().size(), 2u);
    EXPECT_EQ(again.items()[1].connects, true);
    again.prune();
    EXPECT_EQ(again.items().size(), 2u);
    f.answer(std::set<std::string>{});
    f.clock.setWallTime(f.clock.wallNow() + 1s);
    again.prune();
    ASSERT_EQ(again.items().size(), 1u);  // A went without a word
    EXPECT_EQ(again.items()[0].remoteID, "444555666");
    again.set(false, "444555666", "", false);
    EXPECT_TRUE(again.items().empty());
    EXPECT_FALSE(again.watching());
}

TEST(OnlineWatch, StoredListsThatAreNotOneReadAsEmpty) {
    const char* bad[] = {"", "{}", "[1]", R"([{"remoteID":1,"name":"","since":0}])", R"([{"remoteID":"1","name":""}])",
                         R"([{"remoteID":"1","name":"","since":1e300}])", R"([{"remoteID":"1","name":"","since":0,"connects":"yes"}])"};
    for (const char* text : bad) EXPECT_TRUE(OnlineWatch::decode(text).empty()) << text;
    auto items = OnlineWatch::decode(R"([{"remoteID":"1","name":"n","since":0,"connects":false}])");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].since, dispatch::WallTime(std::chrono::seconds(978307200)));
    EXPECT_EQ(items[0].connects, false);
    EXPECT_EQ(OnlineWatch::decode(OnlineWatch::encode(items)), items);
}
