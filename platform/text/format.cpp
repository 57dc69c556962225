#include "platform/text/format.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/numberformatter.h>
#include <unicode/timezone.h>
#include <unicode/ucurr.h>
#include <unicode/uenum.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "platform/text/icu_support.h"
#include "platform/text/localized.h"

namespace kn::text {
namespace {

std::string formatNumber(double value, int fractionDigits, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatted = icu::number::NumberFormatter::withLocale(locale)
                         .precision(icu::number::Precision::maxFraction(fractionDigits))
                         .formatDouble(value, status);
    icu::UnicodeString text = formatted.toString(status);
    return U_SUCCESS(status) ? detail::toUtf8(text) : std::to_string(value);
}

// Rounds half away from zero to the given number of fraction digits.
double rounded(double value, int fractionDigits) {
    double scale = std::pow(10.0, fractionDigits);
    return std::round(value * scale) / scale;
}

icu::DateFormat::EStyle icuStyle(DateStyle style) {
    switch (style) {
        case DateStyle::none: return icu::DateFormat::kNone;
        case DateStyle::short_: return icu::DateFormat::kShort;
        case DateStyle::medium: return icu::DateFormat::kMedium;
        case DateStyle::long_: return icu::DateFormat::kLong;
        case DateStyle::full: return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

}  // namespace

std::string formatPercent(double share, int maxFractionDigits, std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatted = icu::number::NumberFormatter::withLocale(detail::localeNamed(locale))
                         .unit(icu::MeasureUnit::getPercent())
                         .scale(icu::number::Scale::powerOfTen(2))
                         .precision(icu::number::Precision::maxFraction(maxFractionDigits))
                         .formatDouble(share, status);
    icu::UnicodeString text = formatted.toString(status);
    return U_SUCCESS(status) ? detail::toUtf8(text) : std::string();
}

std::string formatByteCount(std::int64_t bytes, ByteCountStyle style, ZeroWording zero, std::string_view locale) {
    if (bytes == 0 && zero == ZeroWording::words) return localized("Zero KB");
    icu::Locale icuLocale = detail::localeNamed(locale);
    std::string sign = bytes < 0 ? "-" : "";
    // The magnitude as unsigned, so that the most negative count has one too.
    std::uint64_t magnitude = bytes < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    if (magnitude < 1000) {
        return sign + formatNumber(static_cast<double>(magnitude), 0, icuLocale) + " " +
               localized(magnitude == 1 ? "byte" : "bytes");
    }
    static constexpr std::array<const char*, 6> units{"KB", "MB", "GB", "TB", "PB", "EB"};
    const double base = style == ByteCountStyle::file ? 1000.0 : 1024.0;
    double value = static_cast<double>(magnitude) / base;
    for (std::size_t unit = 0;; ++unit) {
        int fractionDigits = unit == 0 ? 0 : unit == 1 ? 1 : 2;
        double shown = rounded(value, fractionDigits);
        // "1,000 KB" reads worse than "1 MB": a count that rounds up to a thousand moves on a unit.
        if (shown < 1000.0 || unit + 1 == units.size()) {
            return sign + formatNumber(shown, fractionDigits, icuLocale) + " " + localized(units[unit]);
        }
        value /= base;
    }
}

std::string formatDate(std::chrono::system_clock::time_point when, DateStyle date, DateStyle time,
                       std::string_view locale, std::string_view timeZone) {
    if (date == DateStyle::none && time == DateStyle::none) return {};
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icuStyle(date), icuStyle(time), detail::localeNamed(locale)));
    if (!formatter) return {};
    if (!timeZone.empty()) formatter->adoptTimeZone(icu::TimeZone::createTimeZone(detail::fromUtf8(timeZone)));
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    icu::UnicodeString text;
    formatter->format(static_cast<UDate>(milliseconds), text);
    return detail::toUtf8(text);
}

std::string formatDateSkeleton(std::chrono::system_clock::time_point when, std::string_view skeleton,
                               std::string_view locale, std::string_view timeZone) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createInstanceForSkeleton(detail::fromUtf8(skeleton), detail::localeNamed(locale), status));
    if (U_FAILURE(status) || !formatter) return {};
    if (!timeZone.empty()) formatter->adoptTimeZone(icu::TimeZone::createTimeZone(detail::fromUtf8(timeZone)));
    auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    icu::UnicodeString text;
    formatter->format(static_cast<UDate>(milliseconds), text);
    return detail::toUtf8(text);
}

int firstWeekday(std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(detail::localeNamed(locale), status));
    if (U_FAILURE(status) || !calendar) return 1;
    int first = calendar->getFirstDayOfWeek(status);
    return U_FAILURE(status) || first < 1 || first > 7 ? 1 : first;
}

std::vector<std::string> shortWeekdayNames(std::string_view locale) {
    static const char* fallback[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::vector<std::string> out(fallback, fallback + 7);
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(detail::localeNamed(locale), status);
    if (U_FAILURE(status)) return out;
    int32_t count = 0;
    // ICU's list starts with an empty entry, then Sunday.
    const icu::UnicodeString* names = symbols.getShortWeekdays(count);
    if (!names || count < 8) return out;
    for (int i = 0; i < 7; ++i) out[static_cast<std::size_t>(i)] = detail::toUtf8(names[i + 1]);
    return out;
}

std::string formatMoney(double amount, std::string_view currency, std::string_view locale) {
    if (currency.size() != 3) return {};
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString code = detail::fromUtf8(currency);
    icu::CurrencyUnit unit(code.getTerminatedBuffer(), status);
    if (U_FAILURE(status)) return {};
    auto formatted = icu::number::NumberFormatter::withLocale(detail::localeNamed(locale)).unit(unit).formatDouble(amount, status);
    icu::UnicodeString text = formatted.toString(status);
    return U_SUCCESS(status) ? detail::toUtf8(text) : std::string();
}

std::optional<std::string> localeCurrency(std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    UChar buffer[4] = {};
    auto name = detail::localeNamed(locale);
    int32_t length = ucurr_forLocale(name.getName(), buffer, 4, &status);
    if (U_FAILURE(status) || length != 3) return std::nullopt;
    return detail::toUtf8(icu::UnicodeString(buffer, length));
}

std::vector<std::string> currencyCodes() {
    std::vector<std::string> out;
    UErrorCode status = U_ZERO_ERROR;
    UEnumeration* all = ucurr_openISOCurrencies(UCURR_COMMON | UCURR_NON_DEPRECATED, &status);
    if (U_FAILURE(status) || !all) return out;
    const char* code = nullptr;
    while ((code = uenum_next(all, nullptr, &status)) && U_SUCCESS(status))
        if (std::find(out.begin(), out.end(), code) == out.end()) out.emplace_back(code);
    uenum_close(all);
    return out;
}

std::string currencyName(std::string_view code, std::string_view locale) {
    if (code.size() != 3) return std::string(code);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = detail::fromUtf8(code);
    UBool choice = false;
    int32_t length = 0;
    auto name = detail::localeNamed(locale);
    const UChar* text = ucurr_getName(u.getTerminatedBuffer(), name.getName(), UCURR_LONG_NAME, &choice, &length, &status);
    if (U_FAILURE(status) || !text || status == U_USING_DEFAULT_WARNING) return std::string(code);
    return detail::toUtf8(icu::UnicodeString(text, length));
}

}  // namespace kn::text
