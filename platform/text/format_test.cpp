#include "platform/text/format.h"
#include "platform/text/localized.h"

#include <gtest/gtest.h>

#include <limits>

namespace t = kn::text;
using t::ByteCountStyle;
using t::DateStyle;
using t::ZeroWording;

TEST(Format, ByteCountsAtUnitBoundaries) {
    constexpr auto file = ByteCountStyle::file, memory = ByteCountStyle::memory;
    struct Case {
        std::int64_t bytes;
        ByteCountStyle style;
        const char* text;
    } cases[] = {
        {0, file, "Zero KB"},
        {1, file, "1 byte"},
        {2, file, "2 bytes"},
        {999, file, "999 bytes"},
        {1000, file, "1 KB"},
        {1499, file, "1 KB"},
        {1500, file, "2 KB"},
        {12'345, file, "12 KB"},
        {999'499, file, "999 KB"},
        {999'500, file, "1 MB"},  // not "1,000 KB"
        {1'000'000, file, "1 MB"},
        {1'250'000, file, "1.3 MB"},
        {999'949'999, file, "999.9 MB"},
        {999'950'000, file, "1 GB"},
        {1'234'567'890, file, "1.23 GB"},
        {1'000'000'000'000, file, "1 TB"},
        {std::numeric_limits<std::int64_t>::max(), file, "9.22 EB"},
        {-1500, file, "-2 KB"},
        {std::numeric_limits<std::int64_t>::min(), file, "-9.22 EB"},
        {1000, memory, "1 KB"},  // 0.98 KiB
        {1024, memory, "1 KB"},
        {1'000'000, memory, "977 KB"},
        {1'572'864, memory, "1.5 MB"},
        {17'179'869'184, memory, "16 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(t::formatByteCount(c.bytes, c.style, ZeroWording::words, "en_US"), c.text) << c.bytes;
    EXPECT_EQ(t::formatByteCount(0, file, ZeroWording::number, "en_US"), "0 bytes");
}

TEST(Format, ByteCountsFollowTheLocalesNumbers) {
    EXPECT_EQ(t::formatByteCount(1'500'000, ByteCountStyle::file, ZeroWording::words, "de_DE"), "1,5 MB");
    EXPECT_EQ(t::formatByteCount(1'234'567'890, ByteCountStyle::file, ZeroWording::words, "fr-FR"), "1,23 GB");
    EXPECT_EQ(t::formatByteCount(1'500'000, ByteCountStyle::file, ZeroWording::words, "ar_EG"), "\u0661\u066B\u0665 MB");
}

TEST(Format, DatesInTheLocalesStyles) {
    using namespace std::chrono;
    auto when = sys_days{2024y / March / 5} + 14h + 7min + 9s;
    struct Case {
        DateStyle date;
        DateStyle time;
        const char* locale;
        const char* zone;
        const char* text;
    } cases[] = {
        {DateStyle::medium, DateStyle::none, "en_US", "UTC", "Mar 5, 2024"},
        {DateStyle::short_, DateStyle::short_, "en_US", "UTC", "3/5/24, 2:07\u202FPM"},  // CLDR puts a narrow blank before PM
        {DateStyle::medium, DateStyle::short_, "de_DE", "Europe/Berlin", "05.03.2024, 15:07"},
        {DateStyle::none, DateStyle::medium, "en_GB", "America/New_York", "09:07:09"},
        {DateStyle::short_, DateStyle::none, "ja_JP", "Asia/Tokyo", "2024/03/05"},
        {DateStyle::none, DateStyle::none, "en_US", "UTC", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(t::formatDate(when, c.date, c.time, c.locale, c.zone), c.text) << c.locale;
}

TEST(Format, DatesFromASkeletonFollowTheLocalesOrder) {
    using namespace std::chrono;
    auto when = sys_days{2024y / March / 5} + 14h;
    EXPECT_EQ(t::formatDateSkeleton(when, "EEEEdMMMM", "en_US", "UTC"), "Tuesday, March 5");
    EXPECT_EQ(t::formatDateSkeleton(when, "EEEEdMMMM", "de_DE", "UTC"), "Dienstag, 5. März");
}

TEST(Format, PercentInTheLocalesStyle) {
    EXPECT_EQ(kn::text::formatPercent(0, 1, "en_US"), "0%");
    EXPECT_EQ(kn::text::formatPercent(0.125, 1, "en_US"), "12.5%");
    EXPECT_EQ(kn::text::formatPercent(0.00123, 2, "en_US"), "0.12%");
    EXPECT_EQ(kn::text::formatPercent(0.5, 1, "de_DE"), "50\u00a0%");
    EXPECT_EQ(kn::text::localizedFormat("%@ lost %lld of %@", {"lane", "3"}), "lane lost 3 of %@");
}
