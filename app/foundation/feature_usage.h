#pragma once
// Counts of how often the user uses the program's features, one set per calendar day (UTC), kept in
// "feature-usage.json" and sent to the server about once an hour while the user allows it.
//
// All state lives on one serial queue; countFeature only enqueues, so it never blocks its caller.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "app/foundation/feature.h"

namespace kn {

class UserDefaults;

class FeatureUsage {
public:
    // Per day and feature: uses not yet confirmed, the first-of-day mark, the first-of-month mark.
    using DayRecord = std::array<std::int64_t, 3>;
    using DayTable = std::map<std::string, std::map<std::string, DayRecord>>;
    using Completion = std::move_only_function<void(bool)>;
    // Sends the table; the completion (any thread, exactly once) says whether the server has it.
    using Sender = std::function<void(DayTable, Completion)>;

    struct Options {
        std::filesystem::path file;
        UserDefaults* defaults = nullptr;
        bool loginWindowAgent = false;
    };
    explicit FeatureUsage(Options options);
    ~FeatureUsage();
    FeatureUsage(const FeatureUsage&) = delete;
    FeatureUsage& operator=(const FeatureUsage&) = delete;

    // The process's counters: "feature-usage.json" in the user's data folder, the standard defaults.
    static FeatureUsage& shared();

    // Counts uses (nothing for 0 or less). Any thread; returns at once.
    void count(Feature feature, std::int64_t uses = 1);
    // Counts the feature the first time a search text becomes non-empty; an empty text re-arms it.
    // Main thread.
    void countFirstUse(Feature feature, std::string_view text);

    // The setting "shareUsageCounts"; true when absent or not a boolean.
    bool isSharing() const;
    // Turning sharing off empties the counters and deletes the file.
    void setSharing(bool on);

    // The slot for the sender (empty at start: sends then fail and back off).
    void setSender(Sender sender);
    // Loads the file and schedules a send when counts are pending.
    void start();

    // A copy of the pending table, read on the counters' queue (tests and diagnostics).
    DayTable pending() const;
    // Seconds since 1970 before which no send starts.
    double nextSend() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::set<Feature> firstUseSeen_;
};

// Counts a use of the feature on the process's counters.
inline void countFeature(Feature feature, std::int64_t uses = 1) { FeatureUsage::shared().count(feature, uses); }

}  // namespace kn
