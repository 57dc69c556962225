// The session statistics kept on disk until the server has them.

#include "host/controller/pending_figures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace kn {
namespace {

using namespace std::chrono_literals;

struct FiguresFixture : ::testing::Test {
    FiguresFixture() {
        static int n = 0;
        dir = std::filesystem::temp_directory_path() / ("kn-figures-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
        std::filesystem::create_directories(dir);
        file = dir / "Kestrelon" / "Pending Figures.json";
    }
    ~FiguresFixture() override { std::filesystem::remove_all(dir); }

    // A store as a run of the program has it: registered, its uploads answered by hand.
    std::unique_ptr<PendingFigures> run() {
        auto p = std::make_unique<PendingFigures>(file);
        p->identity = [this]() -> std::optional<std::pair<std::string, std::string>> {
            if (!registered) return std::nullopt;
            return std::pair<std::string, std::string>("123456789", "tok");
        };
        p->post = [this](const Json& body, std::function<void(int)> answered) {
            bodies.push_back(body);
            answer = std::move(answered);
        };
        return p;
    }
    static SignalMessage::ByeStats stats(std::string route) {
        SignalMessage::ByeStats s;
        s.route = std::move(route);
        s.endReason = "customer-quit";
        s.data = Json{{"up", 10}};
        return s;
    }
    std::vector<std::string> sentSids(std::size_t i) const {
        std::vector<std::string> out;
        for (auto& item : bodies.at(i)["items"]) out.push_back(item["sid"].get<std::string>() + "/" + item["side"].get<std::string>());
        return out;
    }

    dispatch::ManualClock clock;
    std::filesystem::path dir, file;
    bool registered = true;
    std::vector<Json> bodies;
    std::function<void(int)> answer;
};

TEST_F(FiguresFixture, KeptFiguresSurviveARestartAndGoWithTheFirstUpload) {
    {
        auto first = run();
        first->keep("s1", "host", stats("direct"));
        // Under way while this run's farewell may still be carried: not uploaded.
        first->sendPending();
        EXPECT_TRUE(bodies.empty());
    }  // killed before the link said anything
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    auto second = run();
    ASSERT_TRUE(second->contains("s1"));
    second->sendPending();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["a"], "session_stats");
    EXPECT_EQ(bodies[0]["id"], "123456789");
    EXPECT_EQ(bodies[0]["token"], "tok");
    ASSERT_EQ(bodies[0]["items"].size(), 1u);
    const Json& item = bodies[0]["items"][0];
    EXPECT_EQ(item, (Json{{"sid", "s1"}, {"side", "host"}, {"stats", *encodeByeStats(stats("direct"))}}));
    EXPECT_EQ(item["stats"]["end_reason"], "customer-quit");
    second->sendPending();  // an upload runs: no second one
    EXPECT_EQ(bodies.size(), 1u);
    answer(200);
    EXPECT_FALSE(std::filesystem::exists(file));
    second->sendPending();
    EXPECT_EQ(bodies.size(), 1u);
}

TEST_F(FiguresFixture, UnderWayFiguresWaitForTheirOwnPath) {
    auto p = run();
    p->keep("a", "host", stats("relay"));
    p->keep("b", "host", stats("relay"));
    p->endSending("a", "host");
    p->sendPending();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(sentSids(0), std::vector<std::string>{"a/host"});
    answer(200);
    EXPECT_TRUE(p->contains("b"));
    EXPECT_FALSE(p->contains("a"));
    // Everything left is under way: nothing is sent, and nothing is looked at for a minute.
    p->sendPending();
    EXPECT_EQ(bodies.size(), 1u);
    p->drop("b", "host");  // its farewell was carried
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(FiguresFixture, PairsAgeAndTheTwentyEntryCap) {
    auto p = run();
    p->keep("s1", "viewer", stats("direct"));
    p->keep("s1", "host", stats("direct"));
    p->keep("s1", "host", stats("relay"));  // replaces the older pair
    auto list = p->entries();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["stats"]["route"], "relay");
    for (int i = 0; i < 20; ++i) p->keep("n" + std::to_string(i), "host", stats("direct"));
    list = p->entries();
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list[0]["sid"], "n0");  // both s1 entries were the oldest
    EXPECT_FALSE(p->contains("s1", "viewer"));

    // Written by another side: no "side" reads as the viewer's; 31 days old or without "at": gone.
    const double now = std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count();
    std::ofstream(file) << Json::array({Json{{"sid", "v"}, {"stats", Json::object()}, {"at", now}},
                                        Json{{"sid", "old"}, {"side", "host"}, {"stats", Json::object()}, {"at", now - 31 * 86400}},
                                        Json{{"sid", "noat"}, {"side", "host"}, {"stats", Json::object()}},
                                        Json{{"sid", 5}, {"stats", Json::object()}, {"at", now}}})
                               .dump();
    auto next = run();
    next->sendPending();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(sentSids(0), std::vector<std::string>{"v/viewer"});
    answer(200);
    EXPECT_FALSE(std::filesystem::exists(file));

    // Not JSON, or not an array of objects: an empty list, overwritten by the next keep.
    std::ofstream(file) << "{\"sid\":";
    EXPECT_TRUE(next->entries().empty());
    next->keep("x", "host", stats("direct"));
    EXPECT_TRUE(next->contains("x"));
}

TEST_F(FiguresFixture, FailedUploadsWaitAndRefusalsDrop) {
    struct Case {
        int status;
        std::chrono::minutes wait;  // zero: dropped
    };
    for (auto c : {Case{503, 10min}, Case{0, 10min}, Case{429, 10min}, Case{500, 60min}, Case{403, 0min}}) {
        SCOPED_TRACE(c.status);
        bodies.clear();
        std::filesystem::remove(file);
        auto p = run();
        p->keep("s", "host", stats("direct"));
        p->endSending("s", "host");
        p->sendPending();
        ASSERT_EQ(bodies.size(), 1u);
        answer(c.status);
        if (c.wait == 0min) {
            EXPECT_FALSE(p->contains("s"));
            continue;
        }
        EXPECT_TRUE(p->contains("s"));
        clock.advance(c.wait - 1s);
        p->sendPending();
        EXPECT_EQ(bodies.size(), 1u);
        clock.advance(1s);
        p->sendPending();
        EXPECT_EQ(bodies.size(), 2u);
        answer(200);
    }
}

TEST_F(FiguresFixture, NothingGoesWithoutARegistrationOrAFile) {
    registered = false;
    auto p = run();
    p->keep("s", "host", stats("direct"));
    p->endSending("s", "host");
    p->sendPending();
    EXPECT_TRUE(bodies.empty());
    registered = true;
    p->sendPending();  // the entries waited
    EXPECT_EQ(bodies.size(), 1u);

    PendingFigures none;  // the login-window agent keeps nothing
    none.keep("s", "host", stats("direct"));
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace kn
