#include "host/controller/pending_figures.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "platform/log/log.h"
#include "platform/paths/paths.h"

namespace kn {

namespace {

using namespace std::chrono_literals;

double secondsSince1970(dispatch::WallTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// An entry without a text "side" was written by the viewer.
std::string sideOf(const Json& entry) {
    auto it = entry.find("side");
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string("viewer");
}
std::string sidOf(const Json& entry) {
    auto it = entry.find("sid");
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}
std::string keyOf(const std::string& sid, const std::string& side) { return side + "/" + sid; }

bool matches(const Json& entry, const std::string& sid, const std::string& side) {
    auto it = entry.find("sid");
    return it != entry.end() && it->is_string() && it->get<std::string>() == sid && sideOf(entry) == side;
}

}  // namespace

std::optional<Json> encodeByeStats(const SignalMessage::ByeStats& stats) {
    SignalMessage bye("bye");
    bye.stats = stats;
    auto encoded = bye.encode();
    if (!encoded || !encoded->contains("stats") || !(*encoded)["stats"].is_object()) return std::nullopt;
    return (*encoded)["stats"];
}

std::vector<Json> PendingFigures::entries() const {
    std::vector<Json> list;
    if (!file_) return list;
    std::error_code ec;
    auto size = std::filesystem::file_size(*file_, ec);
    if (ec || size > kMaxFileBytes) return list;
    std::ifstream in(*file_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json parsed = parsePeerJson(text);
    if (!parsed.is_array()) return list;
    const double oldest = secondsSince1970(dispatch::wallNow()) - kMaxAgeSeconds;
    for (auto& e : parsed) {
        if (!e.is_object()) return {};
        auto sid = e.find("sid");
        auto stats = e.find("stats");
        auto at = e.find("at");
        if (sid == e.end() || !sid->is_string() || stats == e.end() || !stats->is_object()) continue;
        double when = at != e.end() && at->is_number() ? at->get<double>() : 0;
        if (when < oldest) continue;
        list.push_back(e);
    }
    return list;
}

bool PendingFigures::contains(const std::string& sid, const std::string& side) const {
    auto list = entries();
    return std::any_of(list.begin(), list.end(), [&](const Json& e) { return matches(e, sid, side); });
}

void PendingFigures::save(const std::vector<Json>& list) const {
    if (!file_) return;
    std::error_code ec;
    if (list.empty()) {
        std::filesystem::remove(*file_, ec);
        return;
    }
    std::filesystem::create_directories(file_->parent_path(), ec);
    auto written = paths::writeAtomically(*file_, Json(list).dump(), 0600);
    if (!written) log::line(fmt::format("Kestrelon: session statistics not kept: {}", written.error().message));
}

void PendingFigures::keep(const std::string& sid, const std::string& side, const SignalMessage::ByeStats& stats) {
    if (sid.empty()) return;
    auto object = encodeByeStats(stats);
    if (!object) return;
    underWay_.insert(keyOf(sid, side));
    auto list = entries();
    std::erase_if(list, [&](const Json& e) { return matches(e, sid, side); });
    list.push_back(Json{{"sid", sid}, {"side", side}, {"stats", *object}, {"at", secondsSince1970(dispatch::wallNow())}});
    if (list.size() > kMaxEntries) list.erase(list.begin(), list.end() - kMaxEntries);
    save(list);
}

void PendingFigures::drop(const std::string& sid, const std::string& side) {
    auto list = entries();
    if (std::erase_if(list, [&](const Json& e) { return matches(e, sid, side); }) > 0) save(list);
}

void PendingFigures::endSending(const std::string& sid, const std::string& side) {
    underWay_.erase(keyOf(sid, side));
    state_ = 2;
}

void PendingFigures::sendPending() {
    if (state_ == 2) state_ = entries().empty() ? 0 : 1;
    if (state_ != 1 || sendingNow_) return;
    const auto now = dispatch::wallNow();
    if (now < notBefore_) return;
    auto who = identity ? identity() : std::nullopt;
    if (!who || who->first.empty() || who->second.empty()) return;
    Json items = Json::array();
    std::vector<std::pair<std::string, std::string>> sent;
    for (auto& e : entries()) {
        std::string sid = sidOf(e), side = sideOf(e);
        if (underWay_.contains(keyOf(sid, side))) continue;
        if (items.size() == kMaxEntries) break;
        items.push_back(Json{{"sid", sid}, {"side", side}, {"stats", e.value("stats", Json::object())}});
        sent.emplace_back(sid, side);
    }
    if (items.empty()) {
        if (underWay_.empty()) state_ = 0;
        notBefore_ = now + 60s;
        return;
    }
    sendingNow_ = true;
    Json body{{"a", "session_stats"}, {"id", who->first}, {"token", who->second}, {"items", items}};
    if (!post) {
        answered(-1, sent);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    post(body, [this, alive, sent](int status) {
        if (alive.lock()) answered(status, sent);
    });
}

void PendingFigures::answered(int status, const std::vector<std::pair<std::string, std::string>>& sent) {
    sendingNow_ = false;
    if (status == 200 || status == 403) {
        auto list = entries();
        std::erase_if(list, [&](const Json& e) {
            return std::find(sent.begin(), sent.end(), std::pair(sidOf(e), sideOf(e))) != sent.end();
        });
        save(list);
        state_ = 2;
        log::line(status == 200 ? fmt::format("Kestrelon: statistics of {} earlier session(s) sent", sent.size())
                                : fmt::format("Kestrelon: statistics of {} earlier session(s) refused (403) \u2013 dropped", sent.size()));
        return;
    }
    bool soon = status == 0 || status == -1 || status == 429 || status == 503;
    notBefore_ = dispatch::wallNow() + (soon ? 600s : 3600s);
    log::line(fmt::format("Kestrelon: statistics of earlier sessions not sent ({}) \u2013 again in {} min", status, soon ? 10 : 60));
}

}  // namespace kn
