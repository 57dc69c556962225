#include "viewer/toolbar/device_health.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

using Level = DeviceHealth::Level;
constexpr double kNow = 1'800'000'000, kDay = 86'400;

TEST(DeviceHealth, DiskVerdictsAtTheirBoundaries) {
    struct Row {
        std::int64_t free, total;
        Level level;
    } rows[] = {
        {4'999'999'999, 1'000'000'000'000, Level::critical},  // under 5 GB
        {5'000'000'000, 50'000'000'000, Level::warning},      // under 20 GB
        {19'999'999'999, 100'000'000'000, Level::warning},
        {20'000'000'000, 100'000'000'000, Level::fine},       // 20 % of the disk
        {49'000'000'000, 500'000'000'000, Level::warning},    // under 50 GB and under 10 %
        {50'000'000'000, 500'000'000'000, Level::fine},
        {30'000'000'000, 500'000'000'000, Level::warning},    // 6 % of the disk
        {6'000'000'000, 200'000'000'000, Level::critical},    // 3 % of the disk
    };
    for (const auto& r : rows) {
        DeviceHealth h;
        h.diskFree = r.free;
        h.diskTotal = r.total;
        auto got = h.rows(kNow);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].level, r.level) << r.free << " of " << r.total;
        EXPECT_EQ(got[0].warning.has_value(), r.level != Level::fine);
    }
    DeviceHealth h;
    h.diskFree = 4'200'000'000;
    h.diskTotal = 500'000'000'000;
    EXPECT_EQ(h.rows(kNow)[0], (DeviceHealth::Row{"Disk", "4.2 GB free of 500.0 GB", Level::critical,
                                                   "Disk almost full: 4.2 GB free"}));
    h.diskTotal = 0;  // no positive total: no row
    EXPECT_TRUE(h.rows(kNow).empty());
}

TEST(DeviceHealth, ReadsTheMessageAndBuildsEveryRow) {
    auto h = DeviceHealth::read(Json{{"t", "health"}, {"pressure", 2}, {"boot", kNow - 22 * kDay - 5},
                                     {"backupOn", true}, {"diskFree", "lots"}});
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->diskFree);
    const auto rows = h->rows(kNow);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (DeviceHealth::Row{"Memory", "Pressure elevated", Level::warning, "Memory pressure elevated"}));
    EXPECT_EQ(rows[1], (DeviceHealth::Row{"Last restart", "22 days ago", Level::warning, "Not restarted for 22 days"}));
    EXPECT_EQ(rows[2], (DeviceHealth::Row{"Backup", "None yet", Level::warning, "Backups are on, but none has finished yet"}));
    EXPECT_FALSE(h->hasCritical(kNow));
    EXPECT_EQ(h->warningRows(kNow).size(), 3u);

    struct Case {
        Json values;
        std::vector<DeviceHealth::Row> rows;
    } cases[] = {
        {{{"pressure", 4}}, {{"Memory", "Pressure critical", Level::critical, "Memory pressure critical"}}},
        {{{"pressure", 1}}, {{"Memory", "Pressure normal", Level::fine, std::nullopt}}},
        {{{"boot", kNow - 20 * kDay}}, {{"Last restart", "20 days ago", Level::fine, std::nullopt}}},
        {{{"backupOn", false}, {"lastBackup", kNow}}, {{"Backup", "Not set up", Level::fine, std::nullopt}}},
        {{{"backupOn", true}, {"lastBackup", kNow - 7 * kDay}},
         {{"Backup", "7 days ago", Level::warning, "Last backup 7 days ago"}}},
        {{{"backupOn", true}, {"lastBackup", kNow - 3 * 3600}}, {{"Backup", "3 hours ago", Level::fine, std::nullopt}}},
    };
    for (const auto& c : cases) {
        auto read = DeviceHealth::read(c.values);
        ASSERT_TRUE(read) << c.values.dump();
        EXPECT_EQ(read->rows(kNow), c.rows) << c.values.dump();
    }
    // Nothing known, or numbers that are no time: nothing to show.
    EXPECT_FALSE(DeviceHealth::read(Json{{"t", "health"}}));
    EXPECT_FALSE(DeviceHealth::read(Json{{"boot", 1e300}}));
    EXPECT_FALSE(DeviceHealth::read(Json::array()));
    EXPECT_EQ(agoText(-5), "now");
    EXPECT_EQ(agoText(60), "1 minute ago");
}

}  // namespace
}  // namespace kn
