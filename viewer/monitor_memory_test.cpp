// The monitor of last time: names, scores, the UUID rule, the settings record and the controller's
// restore and remember.
#include "viewer/monitor_memory.h"

#include <gtest/gtest.h>

#include "viewer/viewer_test_fixture.h"

namespace kn {
namespace {

using test::parsed;
using test::ViewerParts;

Json display(const std::string& id, const std::string& name, int x, int y, int w, int h, bool primary = false) {
    return Json{{"id", id}, {"name", name}, {"x", x}, {"y", y}, {"width", w}, {"height", h}, {"primary", primary}};
}

TEST(MonitorMemory, NamesEntriesAndTheScoringTable) {
    EXPECT_EQ(monitors::monitorName("Main display (Studio)"), "Studio");
    EXPECT_EQ(monitors::monitorName("Main display ("), "Main display (");
    EXPECT_EQ(monitors::monitorName(42), "");

    const Json list = Json::array({display("b", "Side", 1920, 0, 1280, 1024), display("a", "Main display (Studio)", 0, 0, 1920, 1080, true)});
    auto entries = monitors::monitorEntries(list);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["side"], Json::array({1, 0}));
    EXPECT_EQ(entries[0]["index"], 2);
    EXPECT_EQ(entries[1]["index"], 1);
    EXPECT_EQ(entries[1]["count"], 2);
    EXPECT_FALSE(entries[1].contains("uuid"));

    const Json base = entries[0];
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        int score;
    };
    // name 4, size 2, main flag 1, side 3 (same place) or 2, id 1, index with count 1.
    for (const auto& c : std::vector<Case>{
             {"everything", [](Json&) {}, 12},
             {"moved on the same side", [](Json& r) { r["x"] = 5000; }, 11},
             {"other side", [](Json& r) { r["side"] = Json::array({-1, 0}); }, 9},
             {"name only", [](Json& r) {
                  r = Json{{"name", "Side"}, {"width", 1}, {"height", 1}, {"primary", true}, {"side", {0, 1}}, {"id", "z"}, {"index", 9}, {"count", 2}};
              }, 4},
             {"size, main flag and side", [](Json& r) {
                  r["name"] = "Other";
                  r["id"] = "z";
                  r["index"] = 1;
                  r["x"] = 7;
              }, 5},
             {"index without count", [](Json& r) { r["count"] = 3; }, 11},
         }) {
        Json record = base;
        c.change(record);
        EXPECT_EQ(monitors::monitorScore(base, record).score, c.score) << c.what;
    }
}

TEST(MonitorMemory, FindingTheMonitorOfLastTime) {
    const Json list = Json::array({display("1", "Main display (Studio)", 0, 0, 1920, 1080, true), display("2", "Side", 1920, 0, 1280, 1024)});
    auto entries = monitors::monitorEntries(list);
    // The same monitor under a new id.
    Json moved = list;
    moved[1]["id"] = "9";
    EXPECT_EQ(monitors::findRememberedMonitor(entries[1], moved), "9");
    EXPECT_EQ(monitors::findRememberedMonitor(Json{{"all", true}}, list), "0");
    EXPECT_FALSE(monitors::findRememberedMonitor(entries[1], Json::array({list[1]}))) << "one display: nothing";
    // Equal top scores give none.
    Json twins = Json::array({display("1", "Twin", 0, 0, 100, 100), display("2", "Twin", 0, 0, 100, 100)});
    EXPECT_FALSE(monitors::findRememberedMonitor(Json{{"name", "Twin"}}, twins));

    // A UUID that is gone while the others have UUIDs: only name and side decide.
    Json withUUIDs = list;
    withUUIDs[0]["uuid"] = "U1";
    withUUIDs[1]["uuid"] = "U2";
    Json record = entries[1];
    record["uuid"] = "GONE";
    EXPECT_EQ(monitors::findRememberedMonitor(record, withUUIDs), "2");
    withUUIDs[1]["uuid"] = "U3";
    record["uuid"] = "U3";
    EXPECT_EQ(monitors::findRememberedMonitor(record, withUUIDs), "2");
    Json sameNames = Json::array({display("1", "Main", 0, 0, 1, 1, true), display("2", "Side", 1920, 0, 2, 2), display("3", "Side", 3000, 0, 3, 3)});
    for (auto& d : sameNames) d["uuid"] = "X" + d["id"].get<std::string>();
    Json sideRecord = Json{{"name", "Side"}, {"side", {1, 0}}, {"uuid", "GONE"}};
    EXPECT_FALSE(monitors::findRememberedMonitor(sideRecord, sameNames)) << "two candidates with the same name and side";
}

TEST(MonitorMemory, TheRecordKeepsTheNewest500Computers) {
    Json all = Json::object();
    for (int i = 0; i < 502; ++i) all = monitors::withRemembered(std::move(all), "id" + std::to_string(i), Json{{"all", true}}, 1000.0 + i);
    EXPECT_EQ(all.size(), 500u);
    EXPECT_FALSE(all.contains("id0"));
    EXPECT_FALSE(all.contains("id1"));
    ViewerParts p;
    monitors::remember(p.defaults, "id501", Json{{"all", true}}, 1501.0);
    EXPECT_EQ((*monitors::remembered(p.defaults, "id501"))["at"], 1501.0);
}

TEST(MonitorMemory, TheControllerShowsTheMonitorOfLastTimeOnceAndRemembersChoices) {
    ViewerParts p;
    auto& v = p.make();
    p.connected();
    const Json list = Json::array({display("1", "Main display (Studio)", 0, 0, 1920, 1080, true), display("2", "Side", 1920, 0, 1280, 1024)});
    ASSERT_TRUE(v.takeDisplays(list, std::string("1")));
    v.selectDisplay("2", true);
    auto sent = p.input->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(parsed(sent[0]), (Json{{"t", "display"}, {"id", "2"}}));
    EXPECT_EQ((*monitors::remembered(p.defaults, "123456789"))["name"], "Side");

    ViewerParts later;
    later.defaults.set(monitors::kSettingKey, *p.defaults.dictionary(monitors::kSettingKey));
    auto& w = later.make();
    Json renumbered = list;
    renumbered[1]["id"] = "7";
    w.takeDisplays(renumbered, std::string("1"));
    w.restoreMonitorOfLastTime();
    w.restoreMonitorOfLastTime();
    sent = later.input->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(parsed(sent[0]), (Json{{"t", "display"}, {"id", "7"}, {"remembered", true}}));
    EXPECT_EQ(w.view.currentDisplay, "7");

    // A newly added virtual monitor is shown once it appears.
    w.view.virtualMonitorsBefore = std::set<std::string>{};
    Json withVirtual = renumbered;
    withVirtual.push_back(Json{{"id", "v1"}, {"virtual", true}});
    w.takeDisplays(withVirtual);
    w.selectNewVirtualMonitor();
    EXPECT_EQ(w.view.currentDisplay, "v1");
    EXPECT_FALSE(w.view.virtualMonitorsBefore);
}

TEST(MonitorMemory, LookupsOnTheDisplayList) {
    const Json list = Json::parse(R"([{"id":"1","name":"Main"},{"name":"No id"},{"id":"2","name":"Side"},{"id":"2"},{"id":3}])");
    EXPECT_EQ(monitors::entryIndex(list, Json{{"id", "2"}}), 2u);  // the first of two with that id
    EXPECT_EQ(monitors::entryIndex(list, Json::object()), 1u);     // without an id: the first without one
    EXPECT_EQ(monitors::entryIndex(list, Json{{"id", "9"}}), std::nullopt);
    EXPECT_EQ(monitors::entryIndex(Json::array(), Json{{"id", "1"}}), std::nullopt);
    EXPECT_EQ(monitors::currentDisplayIndex(list, "2"), 2u);
    EXPECT_EQ(monitors::currentDisplayIndex(list, ""), std::nullopt);  // displays without an id text are skipped
    EXPECT_EQ(monitors::currentDisplayIndex(list, "3"), std::nullopt);  // a number is no id text
    EXPECT_TRUE(monitors::displayIsListed(list, "1"));
    EXPECT_FALSE(monitors::displayIsListed(list, "7"));
    const Json record{{"name", "Side"}, {"side", Json::array({0, 0})}};
    auto same = monitors::sameNameEntries(monitors::monitorEntries(list), record);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0]["id"], "2");
}

}  // namespace
}  // namespace kn
