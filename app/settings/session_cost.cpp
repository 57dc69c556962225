#include "app/settings/session_cost.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include <fmt/format.h>

#include "platform/defaults/user_defaults.h"
#include "platform/text/format.h"
#include "platform/text/localized.h"
#include "platform/text/text.h"
#include "platform/text/uuid.h"

namespace kn {

const BillingBook::Entry* BillingBook::entryWithID(const std::string& remoteID) const {
    const Entry* any = nullptr;
    for (const auto& e : entries) {
        if (e.remoteID != remoteID) continue;
        if (!e.owner || e.owner->empty()) return &e;
        if (!any) any = &e;
    }
    return any;
}

namespace SessionCost {

namespace {

double defaultRate(const UserDefaults& d) { return d.doubleValue("hourlyRate"); }

std::string groupName(const std::string& name) {
    return name == "Invited customers" ? text::localized("Invited customers") : name;
}

// Up the group tree until a group has the field; a loop or a missing group ends the walk.
template <class Field>
std::optional<std::pair<Field, std::string>> walk(const std::optional<std::string>& start, const BillingBook& book,
                                                  std::optional<Field> BillingBook::Group::*field) {
    std::set<std::string> visited;
    auto id = start;
    while (id) {
        if (!visited.insert(*id).second) break;
        auto it = std::find_if(book.groups.begin(), book.groups.end(), [&](auto& g) { return g.id == *id; });
        if (it == book.groups.end()) break;
        if (auto value = (*it).*field) return std::pair{*value, groupName(it->name)};
        id = it->parentID;
    }
    return std::nullopt;
}

}  // namespace

void registerBillingDefaults(UserDefaults& d) {
    d.registerDefaults(Json{{"menuBarShowsTime", true},   {"menuBarShowsSeconds", false}, {"menuBarShowsCost", true},
                            {"hourlyRate", 0.0},          {"currency", defaultCurrency()}, {"billingIncrement", 15}});
}

std::string defaultCurrency(std::string_view locale) { return text::localeCurrency(locale).value_or("CHF"); }

std::string currency(const UserDefaults& d) {
    auto code = d.string("currency");
    return code && !code->empty() ? *code : defaultCurrency();
}

std::optional<double> sessionRate(const UserDefaults& d, const std::string& remoteID, const BillingBook& book) {
    const auto* entry = book.entryWithID(remoteID);
    if (!entry) return defaultRate(d) > 0 ? std::optional(defaultRate(d)) : std::nullopt;
    if (entry->rate) return entry->rate;
    auto group = groupRate(d, entry->groupID, book);
    if (!group) return std::nullopt;
    return group->first;
}

std::optional<std::pair<double, std::optional<std::string>>> groupRate(const UserDefaults& d,
                                                                      const std::optional<std::string>& groupID,
                                                                      const BillingBook& book) {
    if (auto found = walk<double>(groupID, book, &BillingBook::Group::rate))
        return std::pair<double, std::optional<std::string>>{found->first, found->second};
    if (defaultRate(d) > 0) return std::pair<double, std::optional<std::string>>{defaultRate(d), std::nullopt};
    return std::nullopt;
}

std::pair<int, std::optional<std::string>> groupStep(const UserDefaults& d, const std::optional<std::string>& groupID,
                                                     const BillingBook& book) {
    if (auto found = walk<int>(groupID, book, &BillingBook::Group::increment)) return {found->first, found->second};
    return {static_cast<int>(d.integer("billingIncrement")), std::nullopt};
}

double billedSeconds(int step, double elapsed) {
    double whole = std::isfinite(elapsed) ? std::max(0.0, std::trunc(elapsed)) : 0.0;
    // Far beyond any session: kept below what a 64-bit count holds.
    auto s = static_cast<std::int64_t>(std::min(whole, 1e15));
    if (step < 1) return static_cast<double>((s / 60) * 60);
    std::int64_t t = static_cast<std::int64_t>(step) * 60;
    return static_cast<double>(((s + t - 1) / t) * t);
}

double cost(double rate, double billed) {
    // In whole cents throughout: a rate has at most two fraction digits, and a half cent computed in binary
    // fractions could land a hair below the half and round the wrong way.
    if (!std::isfinite(rate) || std::fabs(rate) > 1e9) return std::round(rate * billed / 36.0) / 100.0;
    std::int64_t rateCents = std::llround(rate * 100.0);
    auto seconds = static_cast<std::int64_t>(billed);
    std::int64_t twice = rateCents * seconds * 2;  // cents x 7200
    std::int64_t cents = twice >= 0 ? (twice + 3600) / 7200 : -((-twice + 3600) / 7200);
    return static_cast<double>(cents) / 100.0;
}

std::optional<std::string> sessionCostText(const UserDefaults& d, const std::string& remoteID, double elapsed,
                                           const BillingBook& book) {
    auto rate = sessionRate(d, remoteID, book);
    if (!rate) return std::nullopt;
    const auto* entry = book.entryWithID(remoteID);
    int step = groupStep(d, entry ? entry->groupID : std::nullopt, book).first;
    return moneyText(d, cost(*rate, billedSeconds(step, elapsed)));
}

std::string moneyText(const UserDefaults& d, double amount) {
    auto text = text::formatMoney(amount, currency(d));
    return text.empty() ? text::formatMoney(amount, defaultCurrency()) : text;
}

std::string durationText(bool withSeconds, double seconds) {
    double whole = std::isfinite(seconds) ? std::max(0.0, std::trunc(seconds)) : 0.0;
    auto s = static_cast<std::int64_t>(std::min(whole, 1e15));
    if (withSeconds) return fmt::format("{}:{:02d}:{:02d}", s / 3600, (s / 60) % 60, s % 60);
    return fmt::format("{}:{:02d}", s / 3600, (s / 60) % 60);
}

std::string stepText(int minutes) {
    if (minutes == 60) return text::localized("1 hour");
    if (minutes == 1) return text::localized("1 minute");
    if (minutes == 0) return text::localized("Exact minutes");
    return std::to_string(minutes) + text::localized(" minutes");
}

std::string inheritedRateLabel(const UserDefaults& d, const std::optional<std::string>& groupID, const BillingBook& book) {
    auto rate = groupRate(d, groupID, book);
    if (!rate) return text::localized("None");
    if (rate->second) return text::localized("From “") + *rate->second + "”: " + moneyText(d, rate->first);
    return text::localized("Default: ") + moneyText(d, rate->first);
}

std::string inheritedStepLabel(const UserDefaults& d, const std::optional<std::string>& groupID, const BillingBook& book) {
    auto step = groupStep(d, groupID, book);
    if (step.second) return text::localized("From “") + *step.second + "”: " + stepText(step.first);
    return text::localized("Default: ") + stepText(step.first);
}

const std::vector<std::pair<std::string, std::string>>& currencyChoices() {
    static const auto choices = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& code : text::currencyCodes()) out.emplace_back(code, text::currencyName(code));
        std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) {
            return text::localizedStandardCompare(a.second, b.second) == std::weak_ordering::less;
        });
        return out;
    }();
    return choices;
}

std::optional<OldRates> readHourlyRates(const std::optional<Json>& stored) {
    if (!stored || !stored->is_object()) return std::nullopt;
    for (const auto& [key, value] : stored->items())
        if (!value.is_number()) return std::nullopt;  // not a table of numbers: left as it is
    OldRates rates;
    for (const auto& [key, value] : stored->items()) {
        double rate = value.get<double>();
        if (!(rate > 0) || !std::isfinite(rate)) continue;
        if (key.starts_with("entry:")) {
            auto uuid = key.substr(6);
            if (text::isUuid(uuid)) rates.computers.emplace_back(uuid, rate);
        } else if (key.starts_with("group:")) {
            rates.groups.emplace_back(key.substr(6), rate);
        }
    }
    return rates;
}

void migrateHourlyRates(UserDefaults& d, const std::function<void(const OldRates&)>& adopt) {
    auto rates = readHourlyRates(d.object("hourlyRates"));
    if (!rates) return;
    if (adopt) adopt(*rates);
    (void)d.remove("hourlyRates");
}

}  // namespace SessionCost
}  // namespace kn
