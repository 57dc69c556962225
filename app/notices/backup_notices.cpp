// The signed backup of the server's notices: fetched while the server does not answer, checked
// against the maker's key, filtered for this computer and version, and merged into the notices shown.

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

#include "app/notices/app_notices.h"
#include "app/notices/web_address.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/ed25519.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"
#include "platform/net/http_client.h"
#include "platform/net/url.h"

#ifndef KN_NOTICES_PUBLIC_KEY
#define KN_NOTICES_PUBLIC_KEY ""
#endif

namespace kn {

namespace {

constexpr std::size_t mostBackupAddresses = 3;
constexpr auto tickInterval = std::chrono::seconds(30);
// The server must have been silent this long before the backup is read.
constexpr auto silenceBeforeReading = std::chrono::seconds(180);
// After a pass, the next one starts this much later plus up to a minute more, so that many computers
// that lost the server at one moment do not all come back at once.
constexpr auto passInterval = std::chrono::seconds(600);
constexpr double passSpreadSeconds = 60;
constexpr auto fetchTimeout = std::chrono::seconds(10);
// A file is good from its issue for 30 days, and a day ahead for clocks that run behind.
constexpr double acceptedAge = 2'592'000;
constexpr double acceptedAhead = 86'400;
constexpr std::string_view backupKind = "kestrelon-backup-notices";
// The name this program goes by in a notice's "platforms".
constexpr std::string_view ownPlatform = "linux";

std::optional<std::vector<std::string>> stringList(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& item : value) {
        if (!item.is_string()) return std::nullopt;
        list.push_back(item.get<std::string>());
    }
    return list;
}

std::string utcDay(double secondsSince1970) {
    std::time_t t = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm parts{};
    ::gmtime_r(&t, &parts);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &parts);
    return day;
}

// Whether every targeting rule of one notice object holds; a missing key sets no rule.
bool meantForUs(const Json& notice, const std::string& version, const std::string& today) {
    if (auto p = notice.find("platforms"); p != notice.end()) {
        auto list = stringList(*p);
        if (list && !list->empty() && std::find(list->begin(), list->end(), ownPlatform) == list->end()) return false;
    }
    if (auto u = notice.find("until"); u != notice.end()) {
        if (!u->is_string() || u->get_ref<const std::string&>() < today) return false;
    }
    if (auto v = notice.find("versions"); v != notice.end()) {
        auto list = stringList(*v);
        if (list && !list->empty() && std::find(list->begin(), list->end(), version) == list->end()) return false;
    }
    if (auto b = notice.find("below"); b != notice.end()) {
        if (!b->is_string() || AppNotices::compareVersions(version, b->get_ref<const std::string&>()) >= 0) return false;
    }
    if (auto f = notice.find("from"); f != notice.end()) {
        if (!f->is_string() || AppNotices::compareVersions(version, f->get_ref<const std::string&>()) < 0) return false;
    }
    return true;
}

long long versionPiece(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    long long value = 0;
    auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) return 0;
    return value;
}

std::vector<long long> versionPieces(std::string_view version) {
    std::vector<long long> pieces;
    std::size_t start = 0;
    while (start <= version.size()) {
        auto dot = version.find('.', start);
        auto piece = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!piece.empty()) pieces.push_back(versionPiece(piece));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return pieces;
}

std::string hostForLog(const std::string& address) {
    auto parts = net::parseUrl(address);
    return parts && !parts->host.empty() ? parts->host : "?";
}

}  // namespace

std::string_view noticesPublicKey() { return KN_NOTICES_PUBLIC_KEY; }

int AppNotices::compareVersions(std::string_view a, std::string_view b) {
    auto x = versionPieces(a), y = versionPieces(b);
    for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
        long long p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

std::optional<std::vector<AppNotices::Notice>> AppNotices::readBackup(std::string_view body,
                                                                      const BackupReading& reading) {
    Json file = Json::parse(body, nullptr, false);
    if (!file.is_object()) return std::nullopt;
    auto payload = file.find("payload");
    auto signatureText = file.find("signature");
    if (payload == file.end() || !payload->is_string()) return std::nullopt;
    if (signatureText == file.end() || !signatureText->is_string()) return std::nullopt;
    auto signature = crypto::base64Decode(signatureText->get_ref<const std::string&>());
    if (!signature || !reading.publicKey) return std::nullopt;
    auto key = crypto::base64Decode(*reading.publicKey);
    if (!key || key->size() != 32) return std::nullopt;
    const auto& payloadText = payload->get_ref<const std::string&>();
    if (!crypto::ed25519Verify(*key, crypto::bytesOf(payloadText), *signature)) return std::nullopt;

    Json content = Json::parse(payloadText, nullptr, false);
    if (!content.is_object()) return std::nullopt;
    auto kind = content.find("kind");
    if (kind == content.end() || !kind->is_string() || kind->get_ref<const std::string&>() != backupKind)
        return std::nullopt;
    auto issued = content.find("issued");
    if (issued == content.end() || !issued->is_number()) return std::nullopt;
    double at = issued->get<double>();
    if (!(reading.now - acceptedAge < at && at < reading.now + acceptedAhead)) return std::nullopt;

    std::string version = reading.runningVersion.empty() ? "0" : reading.runningVersion;
    std::string today = utcDay(reading.now);
    std::vector<Notice> notices;
    auto list = content.find("notices");
    if (list == content.end() || !list->is_array()) return notices;
    for (const auto& item : *list)
        if (!item.is_object()) return std::vector<Notice>{};  // not a list of objects: no notices
    for (const auto& item : *list) {
        if (!meantForUs(item, version, today)) continue;
        if (auto notice = Notice::fromJson(item, reading.reading)) notices.push_back(std::move(*notice));
    }
    return notices;
}

// --- addresses and the server's status ----------------------------------------------------------------

void AppNotices::receiveBackupAddresses(const std::optional<Json>& value) {
    if (!value) return;
    auto texts = stringList(*value);
    if (!texts) return;
    std::vector<std::string> addresses;
    for (auto& text : *texts) {
        if (addresses.size() == mostBackupAddresses) break;
        if (isHttpsAddress(text)) addresses.push_back(std::move(text));
    }
    dispatch::mainQueue().async([weak = weak_from_this(), addresses = std::move(addresses)]() mutable {
        if (auto self = weak.lock()) self->storeBackupAddresses(std::move(addresses));
    });
}

void AppNotices::storeBackupAddresses(std::vector<std::string> addresses) {
    auto stored = defaults().stringArray("noticesBackupURLs").value_or(std::vector<std::string>{});
    if (stored == addresses) return;
    std::string joined;
    for (const auto& a : addresses) joined += (joined.empty() ? "" : " ") + a;
    log::line("Kestrelon: notices' backup addresses: " + joined);
    (void)defaults().set("noticesBackupURLs", Json(addresses));
}

void AppNotices::serverReachabilityChanged(bool online, bool wanted) {
    if (online || !wanted) {
        unreachableSince_.reset();
        nextBackupRead_ = {};
        if (!backupNotices_.empty()) {
            log::line("Kestrelon: the server answers again: the backup's notices go");
            backupNotices_.clear();
            refresh();
        }
        return;
    }
    if (!unreachableSince_) unreachableSince_ = dispatch::now();
    if (!backupTimer_) {
        backupTimer_.emplace(dispatch::mainQueue(), tickInterval, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->backupTick();
        });
    }
}

void AppNotices::backupTick() {
    auto now = dispatch::now();
    if (!unreachableSince_ || now - *unreachableSince_ < silenceBeforeReading || now < nextBackupRead_) return;
    std::vector<std::string> addresses;
    for (auto& a : defaults().stringArray("noticesBackupURLs").value_or(std::vector<std::string>{}))
        if (isHttpsAddress(a)) addresses.push_back(std::move(a));
    if (addresses.empty()) return;
    std::uniform_real_distribution<double> spread(0, std::nextafter(passSpreadSeconds, 1e9));
    nextBackupRead_ = now + passInterval +
                      std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(spread(random_)));
    fetchBackup(std::move(addresses), 0);
}

void AppNotices::fetchBackup(std::vector<std::string> addresses, std::size_t index) {
    if (index >= addresses.size()) return;
    std::string address = addresses[index];
    FetchCompletion completion = [weak = weak_from_this(), addresses = std::move(addresses), index](FetchOutcome outcome) mutable {
        auto self = weak.lock();
        if (!self) return;
        std::optional<std::vector<Notice>> notices;
        if (outcome.status == 200 && outcome.body) notices = readBackup(*outcome.body, self->backupReading());
        self->backupDone(addresses, index, std::move(outcome), std::move(notices));
    };
    if (environment_.fetch) {
        environment_.fetch(address, std::move(completion));
        return;
    }
    // One client for the process: no cookies, cache or credentials are kept by it.
    static net::HttpClient client;
    client.send(net::HttpRequest{"GET", address, {}, {}, fetchTimeout},
                [completion = std::move(completion)](Result<net::HttpResponse> answer) mutable {
                    FetchOutcome outcome;
                    if (answer) {
                        outcome.status = answer->status;
                        outcome.body = std::move(answer->body);
                    } else {
                        outcome.error = answer.error();
                    }
                    completion(std::move(outcome));
                });
}

void AppNotices::backupDone(const std::vector<std::string>& addresses, std::size_t index, FetchOutcome outcome,
                            std::optional<std::vector<Notice>> notices) {
    const std::string& address = addresses[index];
    if (notices) {
        if (!unreachableSince_) return;  // the server answered in the meantime
        log::line("Kestrelon: the server doesn't answer: " + std::to_string(notices->size()) +
                  " notice(s) from its backup at " + hostForLog(address));
        backupNotices_ = std::move(*notices);
        refresh();
        return;
    }
    std::string reason = outcome.error                ? outcome.error->message
                         : outcome.status == 200      ? std::string("not signed by Kestrelon, or too old")
                                                      : "HTTP " + std::to_string(outcome.status);
    log::line("Kestrelon: the notices' backup at " + hostForLog(address) + " didn't do: " + reason);
    fetchBackup(addresses, index + 1);
}

}  // namespace kn
