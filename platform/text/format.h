#pragma once
// Byte counts and dates written for the current locale (or a named one, as tests do).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kn::text {

enum class ByteCountStyle {
    file,    // powers of 1000, for file and disk sizes: "1.5 MB"
    memory,  // powers of 1024, for memory: "16 GB"
};

enum class ZeroWording {
    words,   // "Zero KB"
    number,  // "0 bytes"
};

// Writes a byte count the way file browsers do: "1 byte", "999 bytes", then KB without a fraction,
// MB with at most one digit after the point, GB and above with at most two, trailing zeros dropped.
// A value that would round to 1000 of a unit is written in the next unit. The number follows the
// locale's separators; the unit words go through `localized`.
std::string formatByteCount(std::int64_t bytes, ByteCountStyle style = ByteCountStyle::file,
                            ZeroWording zero = ZeroWording::words, std::string_view locale = {});

// Writes a share (0.25 is a quarter) in the locale's percent style ("25%") with at most the given
// number of fraction digits; the empty text when the formatter gives nothing.
std::string formatPercent(double share, int maxFractionDigits, std::string_view locale = {});

enum class DateStyle { none, short_, medium, long_, full };

// Writes the moment with the locale's date and time patterns of the given styles; a style of none
// leaves that half out (both none: the empty text). The time zone is an Olson name such as
// "Europe/Berlin"; the empty name means the computer's zone.
std::string formatDate(std::chrono::system_clock::time_point when, DateStyle date, DateStyle time,
                       std::string_view locale = {}, std::string_view timeZone = {});

// Writes the moment with the locale's best pattern for the skeleton ("EEEEdMMMM": weekday, day and
// month in the locale's order).
std::string formatDateSkeleton(std::chrono::system_clock::time_point when, std::string_view skeleton,
                               std::string_view locale = {}, std::string_view timeZone = {});

// The locale's first day of the week: 1 = Sunday ... 7 = Saturday.
int firstWeekday(std::string_view locale = {});
// The locale's short weekday names, Sunday first (seven of them).
std::vector<std::string> shortWeekdayNames(std::string_view locale = {});

// Money in the currency (ISO 4217 code) as the locale writes it; the empty text for an unknown code.
std::string formatMoney(double amount, std::string_view currency, std::string_view locale = {});
// The locale's currency code; none when the locale has none.
std::optional<std::string> localeCurrency(std::string_view locale = {});
// The ISO currencies in common use, each code once, in ICU's order.
std::vector<std::string> currencyCodes();
// The currency's name in the locale; the code itself when there is none.
std::string currencyName(std::string_view code, std::string_view locale = {});

}  // namespace kn::text
