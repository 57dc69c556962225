#include "app/foundation/feature_usage.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app/foundation/process_arguments.h"
#include "platform/base/json.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/paths/paths.h"

namespace kn {
namespace {

constexpr double kSaveDelay = 5.0;
constexpr double kMinimumSendDelay = 60.0;
constexpr double kKeepSeconds = 1'209'600.0;  // 14 days
constexpr double kSendInterval = 3600.0;
constexpr double kMaxBackOff = 21'600.0;

double secondsNow() { return std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count(); }

// The UTC calendar date of the moment, "yyyy-MM-dd".
std::string dayKey(double secondsSince1970) {
    using namespace std::chrono;
    auto tp = sys_seconds(seconds(static_cast<std::int64_t>(std::floor(secondsSince1970))));
    year_month_day ymd{floor<days>(tp)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return text;
}

dispatch::Duration seconds(double s) {
    return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(s));
}

}  // namespace

struct FeatureUsage::State : std::enable_shared_from_this<FeatureUsage::State> {
    Options options;
    std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("kestrelon.featureUsage");

    // Touched only on the queue.
    DayTable pending;
    std::map<std::string, std::string> last;
    double nextSend = 0;
    int failures = 0;
    bool sendScheduled = false, sending = false, saveScheduled = false, loaded = false;

    std::mutex senderMutex;
    Sender sender;

    bool sharing() const {
        if (!options.defaults) return true;
        auto value = options.defaults->object("shareUsageCounts");
        return !(value && value->is_boolean()) || value->get<bool>();
    }

    bool active() const { return !options.loginWindowAgent && sharing(); }

    template <class F>
    void onQueue(F work) {
        queue->async([weak = weak_from_this(), work = std::move(work)]() mutable {
            if (auto self = weak.lock()) work(*self);
        });
    }

    template <class F>
    void onQueueAfter(double delay, F work) {
        queue->asyncAfter(seconds(delay), [weak = weak_from_this(), work = std::move(work)]() mutable {
            if (auto self = weak.lock()) work(*self);
        });
    }

    void add(Feature feature, std::int64_t uses) {
        if (!active()) return;
        record(rawValue(feature), uses);
        auto raw = rawValue(feature);
        bool customerSide = raw.starts_with("customer_") || raw.starts_with("host_");
        record(rawValue(customerSide ? Feature::customerAny : Feature::technicianAny), 1);
        scheduleSave();
    }

    void record(std::string_view raw, std::int64_t uses) {
        if (!loaded) load();
        std::string today = dayKey(secondsNow());
        std::string key(raw);
        auto prev = last.find(key);
        DayRecord& r = pending[today][key];  // a new record starts at [0, 0, 0]
        r[0] += uses;
        if (prev == last.end()) {
            r[1] = 1;
            r[2] = 1;
        } else {
            if (prev->second != today) r[1] = 1;
            if (prev->second.substr(0, 7) != today.substr(0, 7)) r[2] = 1;
        }
        last[key] = today;
    }

    void scheduleSave() {
        if (!saveScheduled) {
            saveScheduled = true;
            onQueueAfter(kSaveDelay, [](State& s) {
                s.saveScheduled = false;
                s.save();
            });
        }
        scheduleSend();
    }

    void save() {
        if (!active()) return;
        Json days = Json::object();
        for (auto& [day, features] : pending) {
            Json records = Json::object();
            for (auto& [raw, r] : features) records[raw] = Json::array({r[0], r[1], r[2]});
            days[day] = std::move(records);
        }
        Json stored = {{"pending", std::move(days)}, {"last", last}, {"nextSend", nextSend}};
        // Failures are ignored: the counts stay in memory and the next save tries again.
        (void)paths::ensureDirectory(options.file.parent_path(), 0700);
        (void)paths::writeAtomically(options.file, stored.dump(), 0600);
    }

    void load() {
        loaded = true;
        std::ifstream in(options.file, std::ios::binary);
        if (!in) return;
        std::stringstream buffer;
        buffer << in.rdbuf();
        Json stored = Json::parse(buffer.str(), nullptr, false);
        if (!stored.is_object()) return;
        auto p = stored.find("pending"), l = stored.find("last"), n = stored.find("nextSend");
        if (p == stored.end() || l == stored.end() || n == stored.end()) return;
        if (!p->is_object() || !l->is_object() || !n->is_number()) return;
        DayTable table;
        for (auto& [day, features] : p->items()) {
            if (!features.is_object()) return;
            for (auto& [raw, r] : features.items()) {
                if (!r.is_array() || r.size() != 3) return;
                DayRecord record{};
                for (int i = 0; i < 3; ++i) {
                    if (!r[i].is_number_integer()) return;
                    record[i] = r[i].get<std::int64_t>();
                }
                table[day][raw] = record;
            }
        }
        std::map<std::string, std::string> lastUse;
        for (auto& [raw, day] : l->items()) {
            if (!day.is_string()) return;
            lastUse[raw] = day.get<std::string>();
        }
        pending = std::move(table);
        last = std::move(lastUse);
        nextSend = n->get<double>();
    }

    void scheduleSend() {
        if (sendScheduled || sending) return;
        sendScheduled = true;
        double delay = std::max(nextSend - secondsNow(), kMinimumSendDelay);
        onQueueAfter(delay, [](State& s) {
            s.sendScheduled = false;
            s.send();
        });
    }

    void send() {
        if (!active()) return;
        std::string cutoff = dayKey(secondsNow() - kKeepSeconds);
        std::erase_if(pending, [&](auto& day) { return day.first < cutoff; });
        if (pending.empty()) return;
        sending = true;
        dispatch::mainQueue().async([weak = weak_from_this(), snapshot = pending]() mutable {
            if (auto self = weak.lock()) self->deliver(std::move(snapshot));
        });
    }

    // On the main queue.
    void deliver(DayTable snapshot) {
        Sender current;
        {
            std::lock_guard lock(senderMutex);
            current = sender;
        }
        if (!current) {
            onQueue([snapshot = std::move(snapshot)](State& s) { s.sendFinished(snapshot, false); });
            return;
        }
        current(snapshot, [weak = weak_from_this(), snapshot](bool ok) mutable {
            if (auto self = weak.lock())
                self->onQueue([snapshot = std::move(snapshot), ok](State& s) { s.sendFinished(snapshot, ok); });
        });
    }

    void sendFinished(const DayTable& snapshot, bool ok) {
        sending = false;
        double now = secondsNow();
        if (ok) {
            failures = 0;
            nextSend = now + kSendInterval;
            for (auto& [day, features] : snapshot) {
                auto current = pending.find(day);
                if (current == pending.end()) continue;
                for (auto& [raw, sent] : features) {
                    auto record = current->second.find(raw);
                    if (record == current->second.end()) continue;
                    DayRecord& r = record->second;
                    r[0] -= sent[0];
                    if (sent[1] == 1) r[1] = 0;
                    if (sent[2] == 1) r[2] = 0;
                    if (r[0] <= 0) current->second.erase(record);
                }
                if (current->second.empty()) pending.erase(current);
            }
        } else {
            ++failures;
            // 10 minutes doubling per failure, at most 6 hours; the exponent is capped so that any
            // number of failures stays at 6 hours.
            int exponent = std::min(failures - 1, 16);
            nextSend = now + std::min(600.0 * std::ldexp(1.0, exponent), kMaxBackOff);
        }
        save();
        if (!pending.empty()) scheduleSend();
    }

    void clear() {
        pending.clear();
        last.clear();
        loaded = true;
        std::error_code ec;
        std::filesystem::remove(options.file, ec);
    }
};

FeatureUsage::FeatureUsage(Options options) : state_(std::make_shared<State>()) { state_->options = std::move(options); }

FeatureUsage::~FeatureUsage() = default;

FeatureUsage& FeatureUsage::shared() {
    static auto* usage = new FeatureUsage(Options{paths::applicationSupport() / "feature-usage.json",
                                                  &UserDefaults::standard(), isLoginWindowAgent()});
    return *usage;
}

void FeatureUsage::count(Feature feature, std::int64_t uses) {
    if (uses <= 0) return;
    state_->onQueue([feature, uses](State& s) { s.add(feature, uses); });
}

void FeatureUsage::countFirstUse(Feature feature, std::string_view text) {
    if (text.empty()) {
        firstUseSeen_.erase(feature);
        return;
    }
    if (firstUseSeen_.insert(feature).second) count(feature, 1);
}

bool FeatureUsage::isSharing() const { return state_->sharing(); }

void FeatureUsage::setSharing(bool on) {
    if (state_->options.defaults) (void)state_->options.defaults->set("shareUsageCounts", on);
    if (!on) state_->onQueue([](State& s) { s.clear(); });
}

void FeatureUsage::setSender(Sender sender) {
    std::lock_guard lock(state_->senderMutex);
    state_->sender = std::move(sender);
}

void FeatureUsage::start() {
    state_->onQueue([](State& s) {
        if (!s.loaded) s.load();
        if (!s.pending.empty()) s.scheduleSend();
    });
}

FeatureUsage::DayTable FeatureUsage::pending() const {
    DayTable copy;
    state_->queue->sync([&] { copy = state_->pending; });
    return copy;
}

double FeatureUsage::nextSend() const {
    double value = 0;
    state_->queue->sync([&] { value = state_->nextSend; });
    return value;
}

}  // namespace kn
