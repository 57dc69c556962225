#pragma once
// What a session costs the customer at the technician's rate: the rate and billing step that apply to a
// computer (its own, its group's or a parent group's, else the defaults), the rounding to the step, and
// the texts of durations, amounts and steps. The address book is reached through `BillingBook`.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/json.h"

namespace kn {

class UserDefaults;

// The address book's fields that billing reads.
struct BillingBook {
    struct Entry {
        std::string uuid, remoteID;
        std::optional<std::string> groupID, owner;
        std::optional<double> rate;
    };
    struct Group {
        std::string id;
        std::optional<std::string> parentID;
        std::string name;
        std::optional<double> rate;
        std::optional<int> increment;
    };
    std::vector<Entry> entries;
    std::vector<Group> groups;

    // The user's own computer with that ID first, else anyone's.
    const Entry* entryWithID(const std::string& remoteID) const;
};

namespace SessionCost {

inline constexpr int kSteps[] = {0, 1, 5, 6, 10, 15, 20, 30, 60};

void registerBillingDefaults(UserDefaults& defaults);
std::string defaultCurrency(std::string_view locale = {});
std::string currency(const UserDefaults& defaults);

std::optional<double> sessionRate(const UserDefaults& defaults, const std::string& remoteID, const BillingBook& book);
// The rate a group passes on and the group it comes from (none: the default rate).
std::optional<std::pair<double, std::optional<std::string>>> groupRate(const UserDefaults& defaults,
                                                                      const std::optional<std::string>& groupID,
                                                                      const BillingBook& book);
std::pair<int, std::optional<std::string>> groupStep(const UserDefaults& defaults,
                                                     const std::optional<std::string>& groupID, const BillingBook& book);
double billedSeconds(int stepMinutes, double elapsed);
// Whole cents, halves away from zero.
double cost(double rate, double billedSeconds);
// The session's cost text; none without a rate.
std::optional<std::string> sessionCostText(const UserDefaults& defaults, const std::string& remoteID, double elapsed,
                                           const BillingBook& book);

std::string moneyText(const UserDefaults& defaults, double amount);
std::string durationText(bool withSeconds, double seconds);
std::string stepText(int minutes);
std::string inheritedRateLabel(const UserDefaults& defaults, const std::optional<std::string>& groupID, const BillingBook& book);
std::string inheritedStepLabel(const UserDefaults& defaults, const std::optional<std::string>& groupID, const BillingBook& book);
// (code, name) sorted by name, made once.
const std::vector<std::pair<std::string, std::string>>& currencyChoices();

// The older per-computer and per-group rates: the tables the address book adopts, or none when the stored
// value is absent or malformed (then left as it is).
struct OldRates {
    std::vector<std::pair<std::string, double>> computers, groups;  // entry UUID / group ID -> rate
};
std::optional<OldRates> readHourlyRates(const std::optional<Json>& stored);
// Hands the tables to `adopt` and removes "hourlyRates".
void migrateHourlyRates(UserDefaults& defaults, const std::function<void(const OldRates&)>& adopt);

}  // namespace SessionCost
}  // namespace kn
