#include "app/mainwindow/recordings_retention.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "testing/log_capture.h"

namespace kn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RecordingsRetention, DaysToKeepTakeTheStricterLimit) {
    struct Case {
        std::int64_t local;
        std::optional<std::int64_t> team;
        std::optional<std::int64_t> kept;
    } cases[] = {{30, std::nullopt, 30}, {0, std::nullopt, std::nullopt}, {-3, std::nullopt, std::nullopt},
                 {30, 7, 7},             {3, 14, 3},                       {0, 14, 14},
                 {5, 0, 5}};
    for (const auto& c : cases) EXPECT_EQ(effectiveKeepDays(c.local, c.team), c.kept) << c.local;
}

TEST(RecordingsRetention, WhatCountsAsAnOldRecording) {
    const SystemTime now = SystemTime(std::chrono::hours(24 * 20000));
    const SystemTime cutoff = now - std::chrono::days(7);
    const auto dated = [](std::optional<SystemTime> created, std::optional<SystemTime> modified, bool regular = true) {
        return std::optional<paths::FileDates>(paths::FileDates{regular, created, modified});
    };
    const auto old = now - std::chrono::days(40);
    struct Case {
        std::string name;
        std::optional<paths::FileDates> dates;
        bool removed;
    } cases[] = {
        {"Kestrelon 2026-01-02 Front desk.mp4", dated(old, old), true},
        {"Kestrelon 2026-01-02 Front desk.MP4", dated(old, old), true},
        {"Kestrelon 2026-01-02.mp4", dated(std::nullopt, old), true},        // no creation time: the change
        {"Kestrelon 2026-01-02.mp4", dated(old, now - 30min), false},        // written to within the hour
        {"Kestrelon 2026-01-02.mp4", dated(old, now - 61min), true},
        {"Kestrelon 2026-01-02.mp4", dated(now - std::chrono::days(6), old), false},  // creation time counts
        {"Kestrelon 2026-01-02.mp4", dated(cutoff, cutoff), false},          // strictly before
        {"Kestrelon 2026-01-02.mp4", dated(std::nullopt, std::nullopt), false},
        {"Kestrelon 2026-01-02.mp4", dated(old, old, false), false},         // a folder or a link
        {"Kestrelon 2026-01-02.mp4", std::nullopt, false},                   // unreadable
        {"kestrelon 2026-01-02.mp4", dated(old, old), false},
        {"Kestrelon2026-01-02.mp4", dated(old, old), false},
        {"Kestrelon screenshot.png", dated(old, old), false},
        {"Kestrelon .mp4.part", dated(old, old), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isOldRecording(c.name, c.dates, now, cutoff), c.removed) << c.name;
}

struct RecordingsFolder : ::testing::Test {
    fs::path folder = fs::temp_directory_path() / ("kn-recordings-" + std::to_string(::getpid()));
    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directories(folder / "older");
    }
    void TearDown() override { fs::remove_all(folder); }
    void file(const fs::path& name) { std::ofstream(folder / name) << "mp4"; }
};

TEST_F(RecordingsFolder, OnlyTopLevelRecordingsMoveAndAFailedMoveIsLeftOutOfTheCount) {
    for (const char* name : {"Kestrelon a.mp4", "Kestrelon b.MP4", "Kestrelon c.mp4", "kestrelon d.mp4",
                             "Kestrelon e.mov", ".Kestrelon f.mp4", "older/Kestrelon g.mp4"})
        file(name);
    fs::create_symlink(folder / "Kestrelon a.mp4", folder / "Kestrelon link.mp4");
    // Files made now are old for a run forty days ahead.
    const SystemTime later = std::chrono::system_clock::now() + std::chrono::days(40);
    std::vector<std::string> asked;
    testing::LogCapture log;
    auto result = trashOldRecordings(folder, 7, later, [&](const fs::path& p) {
        asked.push_back(p.filename().string());
        if (p.filename() == "Kestrelon c.mp4") return false;
        fs::remove(p);
        return true;
    });
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"Kestrelon a.mp4", "Kestrelon b.MP4", "Kestrelon c.mp4"}));
    EXPECT_EQ(result.moved, 2);
    EXPECT_EQ(result.candidates, 3);
    EXPECT_TRUE(log.contains("Kestrelon recordings: 2 of 3 older than 7 days moved to the Trash"));
    EXPECT_TRUE(fs::exists(folder / "older" / "Kestrelon g.mp4"));

    // Nothing old, or no folder at all: no candidates and no line.
    testing::LogCapture quiet;
    EXPECT_EQ(trashOldRecordings(folder, 7, std::chrono::system_clock::now(), {}).candidates, 0);
    EXPECT_EQ(trashOldRecordings(folder / "missing", 7, later, {}).candidates, 0);
    EXPECT_TRUE(quiet.lines().empty());
}

TEST(RecordingCleanupRuns, AMinuteAfterStartThenEverySixHoursOnce) {
    dispatch::ManualClock clock;
    int decided = 0;
    RecordingCleanup::Services services{
        .folder = [] { return fs::path("/nonexistent"); },
        .keepDays = [&]() -> std::optional<std::int64_t> {
            ++decided;
            return std::nullopt;  // no limit: nothing moves
        },
        .trash = {},
    };
    RecordingCleanup::start(services);
    RecordingCleanup::start(services);  // no second timer, no second first run
    clock.advance(59s);
    EXPECT_EQ(decided, 0);
    clock.advance(1s);
    EXPECT_EQ(decided, 1);
    clock.advance(RecordingCleanup::kInterval - 60s);
    EXPECT_EQ(decided, 2);
    clock.advance(RecordingCleanup::kInterval);
    EXPECT_EQ(decided, 3);
    RecordingCleanup::stopForTests();
}

}  // namespace
}  // namespace kn
