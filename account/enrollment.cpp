#include "account/enrollment.h"

#include <cctype>

#include "account/account_api.h"
#include "account/account_services.h"
#include "app/foundation/remote_info.h"
#include "app/version.h"
#include "platform/defaults/user_defaults.h"
#include "platform/keychain/keychain.h"
#include "platform/log/log.h"
#include "platform/text/localized.h"

namespace kn {
namespace {

constexpr const char* kNotAKey = "That isn't an enrollment key (KNE-\u2026).";
constexpr const char* kOtherForcedKey = "This Mac's configuration profile sets another enrollment key.";
constexpr const char* kNoHostID = "This Mac has no Kestrelon ID yet (no connection to the server?).";
constexpr const char* kBadServer = "The server's address isn't valid.";
constexpr const char* kNoAnswer = "The server did not answer.";

std::optional<std::string> textMember(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> forcedKey() {
    auto& defaults = accountDefaults();
    if (!defaults.isForced("enrollKey")) return std::nullopt;
    return defaults.string("enrollKey").value_or("");
}

Json parsedObject(const Result<net::HttpResponse>& result) {
    if (!result) return Json::object();
    auto parsed = Json::parse(result->body, nullptr, false);
    return !parsed.is_discarded() && parsed.is_object() ? parsed : Json::object();
}

}  // namespace

Enrollment& Enrollment::shared() {
    static auto* enrollment = new Enrollment();
    return *enrollment;
}

Enrollment::Enrollment() : alive_(std::make_shared<bool>(true)) {
    auto& defaults = accountDefaults();
    team_ = defaults.string("enrolledTeam");
    technician_ = defaults.string("enrolledTechnician");
}

Enrollment::~Enrollment() { retry_.cancel(); }

std::shared_ptr<void> Enrollment::observe(std::function<void()> closure) {
    int id = nextObserver_++;
    observers_.emplace_back(id, std::move(closure));
    std::weak_ptr<bool> alive = alive_;
    return std::shared_ptr<void>(nullptr, [this, alive, id](void*) {
        if (alive.expired()) return;
        std::erase_if(observers_, [id](auto& entry) { return entry.first == id; });
    });
}

void Enrollment::changed() {
    auto observers = observers_;
    for (auto& [id, closure] : observers)
        if (closure) closure();
}

std::optional<std::string> Enrollment::normalizedKey(std::string_view text) {
    std::string rest;
    for (unsigned char c : text) {
        if (std::isspace(c) || c == '-') continue;
        rest.push_back(static_cast<char>(std::toupper(c)));
    }
    if (!rest.starts_with("KNE")) return std::nullopt;
    rest.erase(0, 3);
    for (char& c : rest) {
        if (c == 'O') c = '0';
        if (c == 'I' || c == 'L') c = '1';
    }
    if (rest.size() != 25) return std::nullopt;
    for (char c : rest)
        if (kEnrollAlphabet.find(c) == std::string_view::npos) return std::nullopt;
    std::string key = "KNE";
    for (int group = 0; group < 5; ++group) key += "-" + rest.substr(group * 5, 5);
    return key;
}

std::optional<std::string> Enrollment::storedKey() {
    if (auto forced = forcedKey()) return forced;
    auto& defaults = accountDefaults();
    auto& keychain = accountKeychain();
    if (auto old = defaults.string("enrollKey")) {
        // An earlier version kept this team secret in the settings file: move it once.
        if (keychain.write(kEnrollKeyItem, *old))
            (void)defaults.remove("enrollKey");
        else
            return old;
    }
    auto item = keychain.read(kEnrollKeyItem);
    if (!item || !*item) return std::nullopt;
    return **item;
}

Json Enrollment::deviceInfo() {
    auto local = RemoteInfo::local();
    return Json{{"computer", local.computer},
                {"user", local.user},
                {"account", local.account},
                {"os", local.os},
                {"model", local.model},
                {"model_name", marketingModelName(local.model).value_or("")},
                {"platform", "linux"},
                {"app_version", kVersion}};
}

void Enrollment::enroll(std::optional<std::string> key, Completion completion) {
    auto answer = [&](std::optional<std::string> team, std::optional<std::string> error) {
        if (completion) completion(std::move(team), std::move(error));
    };
    auto& defaults = accountDefaults();
    auto forced = forcedKey();
    if (key) {
        auto normalized = normalizedKey(*key);
        if (!normalized) return answer(std::nullopt, kNotAKey);
        if (forced) {
            if (normalizedKey(*forced) != normalized) return answer(std::nullopt, text::localized(kOtherForcedKey));
        } else if (auto stored = accountKeychain().write(kEnrollKeyItem, *normalized); !stored) {
            return answer(std::nullopt, "The enrollment key couldn't be saved in the keychain: " + stored.error().message);
        }
        (void)defaults.remove("enrollLeft");
    } else if (defaults.object("enrollLeft") && !forced) {
        return answer(std::nullopt, std::nullopt);
    }
    auto host = registeredHost();
    if (!host || host->id.empty()) return answer(std::nullopt, text::localized(kNoHostID));

    Json body{{"a", "enroll"}, {"host_id", host->id}, {"host_token", host->token}, {"info", deviceInfo()}};
    std::string marker;
    auto stored = storedKey();
    if (auto canonical = stored ? normalizedKey(*stored) : std::nullopt) {
        body["key"] = *canonical;
        marker = "key:" + canonical->substr(canonical->size() - 11);
    } else {
        auto& brandSlot = accountServices().enrollingBrand;
        auto brand = brandSlot ? brandSlot() : std::nullopt;
        if (!brand) return answer(std::nullopt, std::nullopt);
        body["brand_id"] = *brand;
        marker = "brand:" + *brand;
    }
    marker += "|" + host->id;

    if (!key && defaults.string("enrollDone") == marker) return answer(team_, std::nullopt);
    if (completion) waiting_.push_back(std::move(completion));
    if (running_) return;  // answered with the outcome of the request in flight
    running_ = true;
    retry_.cancel();
    changed();

    auto address = accountEndpoint("/account.php?a=enroll");
    if (!address) return finish(std::nullopt, kBadServer);
    net::HttpRequest request;
    request.method = "POST";
    request.url = *address;
    request.headers = {{"Content-Type", "application/json"}};
    request.timeout = std::chrono::seconds(20);
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::weak_ptr<bool> alive = alive_;
    send(std::move(request), [this, alive, marker](Result<net::HttpResponse> result) {
        if (alive.expired()) return;
        int status = result ? result->status : 0;
        std::optional<std::string> transportError;
        if (!result) transportError = result.error().message;
        handleAnswer(status, parsedObject(result), transportError, marker);
    });
}

void Enrollment::send(net::HttpRequest request, std::move_only_function<void(Result<net::HttpResponse>)> completion) {
    if (transport) return transport(std::move(request), std::move(completion));
    accountHttpClient().send(std::move(request), std::move(completion));
}

void Enrollment::handleAnswer(int status, Json object, std::optional<std::string> transportError, std::string marker) {
    running_ = false;
    auto& defaults = accountDefaults();
    if (status == 403 || status == 404) {
        (void)defaults.set("enrollDone", marker);
        auto message = textMember(object, "error").value_or("The key was refused.");
        log::write("enrollment", "refused \u2013 " + message);
        return finish(std::nullopt, message);
    }
    if (auto team = textMember(object, "team"); status == 200 && team) {
        auto technician = textMember(object, "technician").value_or("");
        (void)defaults.set("enrolledTeam", *team);
        (void)defaults.set("enrolledTechnician", technician);
        (void)defaults.set("enrollDone", marker);
        team_ = *team;
        technician_ = technician;
        auto added = object.find("added");
        bool isNew = added != object.end() && added->is_boolean() && added->get<bool>();
        log::write("enrollment", "in the address book of " + *team + " (" + technician + ")" + (isNew ? "" : ", there already"));
        return finish(team, std::nullopt);
    }
    auto message = textMember(object, "error").value_or(transportError.value_or(kNoAnswer));
    log::write("enrollment", "not yet (" + std::to_string(status) + ") \u2013 " + message);
    std::weak_ptr<bool> alive = alive_;
    retry_ = dispatch::mainQueue().asyncAfter(kEnrollRetryDelay, [this, alive] {
        if (!alive.expired()) enroll();
    });
    finish(std::nullopt, message);
}

void Enrollment::finish(std::optional<std::string> team, std::optional<std::string> error) {
    running_ = false;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    changed();
    for (auto& completion : waiting) completion(team, error);
}

void Enrollment::watchBrand() {
    std::weak_ptr<bool> alive = alive_;
    registrations_ = NotificationCenter::shared().observe(kHostRegisteredNotification, [this, alive](const Json&) {
        if (!alive.expired()) enroll();
    });
    enroll();
}

void Enrollment::brandChanged() {
    auto& brandSlot = accountServices().enrollingBrand;
    if (brandSlot && brandSlot()) enroll();
}

bool Enrollment::canLeave() const { return team_.has_value() && !accountDefaults().isForced("enrollKey"); }

void Enrollment::leave(std::move_only_function<void(std::optional<std::string> error)> completion) {
    auto host = registeredHost();
    if (!host || host->id.empty()) return completion(text::localized(kNoHostID));
    auto address = accountEndpoint("/account.php?a=enroll_leave");
    if (!address) return completion(std::string(kBadServer));
    net::HttpRequest request;
    request.method = "POST";
    request.url = *address;
    request.headers = {{"Content-Type", "application/json"}};
    request.timeout = std::chrono::seconds(20);
    request.body = Json{{"a", "enroll_leave"}, {"host_id", host->id}, {"host_token", host->token}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
    std::weak_ptr<bool> alive = alive_;
    send(std::move(request), [this, alive, completion = std::move(completion)](
                                                     Result<net::HttpResponse> result) mutable {
        if (alive.expired()) return;
        auto object = parsedObject(result);
        if (result && result->status == 200) {
            auto left = object.find("left");
            long entries = left != object.end() && left->is_number() ? static_cast<long>(left->get<double>()) : 0;
            log::write("enrollment", "left the address book of " + team_.value_or("?") + " (" + std::to_string(entries) + " entries)");
            auto& defaults = accountDefaults();
            (void)defaults.set("enrollLeft", "1");
            (void)defaults.remove("enrolledTeam");
            (void)defaults.remove("enrolledTechnician");
            if (!defaults.isForced("enrollKey")) (void)accountKeychain().remove(kEnrollKeyItem);
            team_.reset();
            technician_.reset();
            changed();
            return completion(std::nullopt);
        }
        completion(textMember(object, "error").value_or(result ? std::string(kNoAnswer) : result.error().message));
    });
}

}  // namespace kn
