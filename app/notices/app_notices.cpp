#include "app/notices/app_notices.h"

#include <algorithm>
#include <chrono>

#include "app/foundation/shared_helpers.h"
#include "app/notices/web_address.h"
#include "app/version.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"
#include "platform/text/localized.h"

namespace kn {

namespace {

// Ids of notices closed for good, and of important notices already told, are kept for this many.
constexpr std::size_t rememberedIds = 50;
// A server notice not received again for this long is dropped.
constexpr auto noticeLifetime = std::chrono::seconds(21'600);
constexpr auto expiryInterval = std::chrono::seconds(600);

std::vector<std::string> storedIds(const UserDefaults& defaults, const std::string& key) {
    return defaults.stringArray(key).value_or(std::vector<std::string>{});
}

void storeIds(UserDefaults& defaults, const std::string& key, std::vector<std::string> ids) {
    if (ids.size() > rememberedIds) ids.erase(ids.begin(), ids.end() - static_cast<long>(rememberedIds));
    (void)defaults.set(key, Json(ids));  // a failed write is logged by the defaults themselves
}

AppNotices::Environment& sharedEnvironment() {
    static AppNotices::Environment environment;
    return environment;
}

}  // namespace

// --- reading notices ---------------------------------------------------------------------------------

std::optional<std::string> AppNotices::localizedText(const Json& value, std::string_view language) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text.empty()) return std::nullopt;
        return text;
    }
    if (!value.is_object() || value.empty()) return std::nullopt;
    for (const auto& [key, item] : value.items())
        if (!item.is_string()) return std::nullopt;

    std::string full(language.empty() ? "en" : language);
    std::string base = full.substr(0, full.find('-'));
    for (const std::string& key : {full, base, std::string("en"), std::string("de")}) {
        auto it = value.find(key);
        if (it != value.end() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
    }
    // The object's keys come in ascending byte order, which for UTF-8 is the order of code points.
    for (const auto& [key, item] : value.items())
        if (key.starts_with(base)) return item.get<std::string>();
    return value.begin()->get<std::string>();
}

std::optional<AppNotices::Notice> AppNotices::Notice::fromJson(const Json& json, const Reading& reading) {
    if (!json.is_object()) return std::nullopt;
    auto id = json.find("id");
    if (id == json.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
    auto textValue = json.find("text");
    if (textValue == json.end()) return std::nullopt;
    auto text = localizedText(*textValue, reading.language);
    if (!text) return std::nullopt;

    Notice notice{id->get<std::string>(), std::move(*text), std::nullopt, {}, false};
    auto linkText = [&]() -> std::optional<std::string> {
        auto it = json.find("linkText");
        return it == json.end() ? std::nullopt : localizedText(*it, reading.language);
    };
    if (auto link = json.find("link"); link != json.end() && link->is_string()) {
        const auto& target = link->get_ref<const std::string&>();
        if (target == "download") {
            notice.link = reading.webURL + "/download/" + "Kestrelon.pkg";
            notice.linkText = linkText().value_or(text::localized("Download"));
        } else if (isHttpsAddress(target)) {
            notice.link = target;
            notice.linkText = linkText().value_or(text::localized("Learn More"));
        }
    }
    auto level = json.find("level");
    notice.critical = level != json.end() && level->is_string() && level->get_ref<const std::string&>() == "critical";
    return notice;
}

// --- the instance --------------------------------------------------------------------------------------

AppNotices::AppNotices(Environment environment) : environment_(std::move(environment)), random_(std::random_device{}()) {}

AppNotices::~AppNotices() = default;

void AppNotices::setSharedEnvironment(Environment environment) { sharedEnvironment() = std::move(environment); }

AppNotices& AppNotices::shared() {
    // Made on first use and kept until the process ends.
    static std::shared_ptr<AppNotices> instance = make(sharedEnvironment());
    return *instance;
}

std::shared_ptr<AppNotices> AppNotices::make(Environment environment) {
    return std::shared_ptr<AppNotices>(new AppNotices(std::move(environment)));
}

UserDefaults& AppNotices::defaults() const {
    return environment_.defaults ? *environment_.defaults : UserDefaults::standard();
}

AppNotices::Reading AppNotices::reading() const {
    std::string web = environment_.webURL ? environment_.webURL() : std::string(productWebSite);
    while (web.ends_with('/')) web.pop_back();
    return {environment_.language, std::move(web)};
}

AppNotices::BackupReading AppNotices::backupReading() const {
    auto now = std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count();
    std::optional<std::string> key = environment_.publicKey;
    if (!key && !noticesPublicKey().empty()) key = std::string(noticesPublicKey());
    std::string version = environment_.runningVersion.empty() ? std::string(kVersion) : environment_.runningVersion;
    return {std::move(key), now, std::move(version), reading()};
}

// --- the server's notices ------------------------------------------------------------------------------

void AppNotices::receive(const std::optional<Json>& noticesValue, const std::optional<Json>& noticesAll) {
    std::vector<Notice> notices;
    // A list with anything but objects in it counts as no list at all.
    if (noticesValue && noticesValue->is_array() &&
        std::all_of(noticesValue->begin(), noticesValue->end(), [](const Json& j) { return j.is_object(); })) {
        Reading r = reading();
        for (const auto& item : *noticesValue)
            if (auto notice = Notice::fromJson(item, r)) notices.push_back(std::move(*notice));
    }
    std::optional<std::vector<std::string>> ids;
    if (noticesAll && noticesAll->is_array() &&
        std::all_of(noticesAll->begin(), noticesAll->end(), [](const Json& j) { return j.is_string(); }))
        ids = noticesAll->get<std::vector<std::string>>();
    if (notices.empty() && !ids) return;

    dispatch::mainQueue().async([weak = weak_from_this(), notices = std::move(notices), ids = std::move(ids)]() mutable {
        if (auto self = weak.lock()) self->apply(std::move(notices), std::move(ids));
    });
}

void AppNotices::apply(std::vector<Notice> notices, std::optional<std::vector<std::string>> ids) {
    auto now = dispatch::wallNow();
    for (auto& notice : notices) {
        if (!said_.contains(notice.id))
            log::line("Kestrelon: notice " + notice.id + " from the server: " + notice.text);
        std::string id = notice.id;
        said_.insert_or_assign(id, Said{std::move(notice), now});
    }
    if (ids) {
        std::set<std::string> named(ids->begin(), ids->end());
        for (const auto& id : listed_) {
            if (named.contains(id) || !said_.contains(id)) continue;
            log::line("Kestrelon: notice " + id + " ended on the server");
            said_.erase(id);
        }
        listed_ = std::move(named);
    }
    refresh();
    if (!expiry_) {
        expiry_.emplace(dispatch::mainQueue(), expiryInterval, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->refresh();
        });
    }
}

void AppNotices::refresh() {
    auto stored = storedIds(defaults(), "closedNotices");
    std::set<std::string> closed(stored.begin(), stored.end());

    auto oldest = dispatch::wallNow() - noticeLifetime;
    std::erase_if(said_, [&](const auto& entry) { return entry.second.at <= oldest; });

    std::vector<Notice> all;
    for (const auto& [id, entry] : said_) all.push_back(entry.notice);
    for (const auto& notice : backupNotices_)
        if (!said_.contains(notice.id)) all.push_back(notice);

    std::vector<Notice> visible;
    for (const auto& notice : all)
        if (!closed.contains(notice.id) && !closedForNow_.contains(notice.id)) visible.push_back(notice);
    // Important first, then by id in code-point order (byte order of UTF-8).
    std::stable_sort(visible.begin(), visible.end(), [](const Notice& a, const Notice& b) {
        if (a.critical != b.critical) return a.critical;
        return a.id < b.id;
    });
    if (visible != shown_) {
        shown_ = std::move(visible);
        if (onChange) onChange();
    }

    std::vector<Notice> urgent;
    for (const auto& notice : all)
        if (notice.critical && !closed.contains(notice.id)) urgent.push_back(notice);
    notify(urgent);
}

void AppNotices::notify(const std::vector<Notice>& urgent) {
    auto stored = storedIds(defaults(), "notifiedNotices");
    std::set<std::string> told(stored.begin(), stored.end());
    for (const auto& notice : urgent) {
        if (told.contains(notice.id)) continue;
        log::line("Kestrelon: important notice " + notice.id + " told in a notification");
        if (notifier)
            notifier(Alert{text::localized("Important message from Kestrelon"), notice.text, "notice-" + notice.id,
                           "notice"});
        auto ids = storedIds(defaults(), "notifiedNotices");
        ids.push_back(notice.id);
        storeIds(defaults(), "notifiedNotices", std::move(ids));
        told.insert(notice.id);
    }
}

void AppNotices::close(const std::string& id) {
    auto it = std::find_if(shown_.begin(), shown_.end(), [&](const Notice& n) { return n.id == id; });
    if (it != shown_.end() && it->critical) {
        closedForNow_.insert(id);
        log::line("Kestrelon: important notice " + id + " closed until Kestrelon starts again");
        refresh();
        return;
    }
    auto ids = storedIds(defaults(), "closedNotices");
    std::erase(ids, id);
    ids.push_back(id);
    storeIds(defaults(), "closedNotices", std::move(ids));
    log::line("Kestrelon: notice " + id + " closed");
    refresh();
}

}  // namespace kn
