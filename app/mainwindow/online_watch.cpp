#include "app/mainwindow/online_watch.h"

#include <algorithm>
#include <cmath>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "connect/signaling_client.h"
#include "platform/log/log.h"

namespace kn {
namespace {

// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the stored dates' origin.
constexpr double kReferenceOffset = 978307200;
constexpr auto kMaxAge = std::chrono::seconds(604800);
constexpr auto kInterval = std::chrono::seconds(60);
// A settings file is small; a list longer than this is not a watch list a person made.
constexpr std::size_t kMaxItems = 10000;

double referenceSeconds(dispatch::WallTime t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count() - kReferenceOffset;
}

}  // namespace

std::vector<OnlineWatch::Item> OnlineWatch::decode(std::string_view text) {
    auto json = Json::parse(text, nullptr, false);
    if (!json.is_array() || json.size() > kMaxItems) return {};
    std::vector<Item> items;
    for (const auto& o : json) {
        if (!o.is_object()) return {};
        auto id = o.find("remoteID"), name = o.find("name"), since = o.find("since"), connects = o.find("connects");
        if (id == o.end() || !id->is_string() || name == o.end() || !name->is_string() || since == o.end() ||
            !since->is_number())
            return {};
        double s = since->get<double>();
        // Beyond ±10 000 years a date is not one a watch began at, and would overflow the clock.
        if (!std::isfinite(s) || std::fabs(s) > 3.2e11) return {};
        Item item;
        item.remoteID = id->get<std::string>();
        item.name = name->get<std::string>();
        item.since = dispatch::WallTime(std::chrono::duration_cast<dispatch::WallTime::duration>(
            std::chrono::duration<double>(s + kReferenceOffset)));
        if (connects != o.end() && !connects->is_null()) {
            if (!connects->is_boolean()) return {};
            item.connects = connects->get<bool>();
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::string OnlineWatch::encode(const std::vector<Item>& items) {
    Json list = Json::array();
    for (const auto& i : items) {
        Json o = {{"remoteID", i.remoteID}, {"name", i.name}, {"since", referenceSeconds(i.since)}};
        if (i.connects) o["connects"] = *i.connects;
        list.push_back(std::move(o));
    }
    return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

OnlineWatch::OnlineWatch(UserDefaults& defaults, Services services) : defaults_(defaults), services_(std::move(services)) {
    // The JSON text of the list; a settings file written by hand may hold the array itself.
    if (auto stored = defaults_.object("onlineWatch"))
        items_ = decode(stored->is_string() ? stored->get<std::string>() : stored->dump());
}

OnlineWatch::~OnlineWatch() { *alive_ = false; }

void OnlineWatch::set(bool on, const std::string& remoteID, const std::string& name, bool connect) {
    std::erase_if(items_, [&](const Item& i) { return i.remoteID == remoteID; });
    if (on) {
        items_.push_back({remoteID, name, dispatch::wallNow(), connect ? std::optional<bool>(true) : std::nullopt});
        if (services_.countFeature) services_.countFeature(connect ? "connect_online" : "notify_online");
    }
    store();
    prune();
}

void OnlineWatch::store() {
    if (items_.empty()) (void)defaults_.remove("onlineWatch");
    else (void)defaults_.set("onlineWatch", encode(items_));
}

void OnlineWatch::prune() {
    auto now = dispatch::wallNow();
    std::erase_if(items_, [&](const Item& i) { return now - i.since > kMaxAge; });
    if (items_.empty()) {
        timer_.cancel();
        timer_ = {};
        return;
    }
    if (timer_.isRunning()) return;
    std::weak_ptr<bool> alive = alive_;
    timer_ = dispatch::RepeatingTimer(dispatch::mainQueue(), kInterval, [this, alive] {
        if (!alive.expired()) check();
    });
    check();
}

void OnlineWatch::check() {
    if (asking_ || items_.empty()) return;
    asking_ = true;
    std::vector<std::string> ids;
    for (const auto& i : items_) ids.push_back(i.remoteID);
    if (!services_.queryOnline) {
        dispatch::mainQueue().async([this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired()) answered(std::nullopt);
        });
        return;
    }
    services_.queryOnline(std::move(ids), [this, alive = std::weak_ptr<bool>(alive_)](std::optional<std::set<std::string>> online) {
        if (!alive.expired()) answered(std::move(online));
    });
}

void OnlineWatch::answered(std::optional<std::set<std::string>> online) {
    asking_ = false;
    std::set<std::string> ids = online.value_or(std::set<std::string>{});
    std::vector<Item> found;
    for (const auto& i : items_)
        if (ids.contains(i.remoteID)) found.push_back(i);
    if (found.empty()) {
        prune();
        return;
    }
    std::erase_if(items_, [&](const Item& i) { return ids.contains(i.remoteID); });
    store();
    prune();
    for (const auto& item : found) {
        bool connects = item.connects.value_or(false);
        if (connects && services_.connect) services_.connect(item.remoteID, false);
        auto since = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(item.since));
        log::write("online", fmt::format("{} is online (watched since {:%Y-%m-%d %H:%M:%S} +0000){}", item.remoteID,
                                         fmt::gmtime(since), connects ? " – connecting" : ""));
        if (services_.announce) services_.announce(item.name.empty() ? groupedID(item.remoteID) : item.name, item.remoteID, connects);
    }
}

}  // namespace kn
