#include "host/permissions/unattended_access.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "app/settings/access_settings.h"
#include "host/permissions/permission_profile.h"
#include "platform/crypto/hash.h"
#include "platform/log/log.h"
#include "platform/text/format.h"
#include "platform/text/uuid.h"

namespace kn {

namespace {
constexpr std::string_view kDomainLabel = "lowmarsh-quietrunner:";
constexpr std::string_view kSaltLabel = "tollbrook-nightgates-q7\n";
constexpr std::string_view kAlphabet = "ACDEFGHJKMNPQRTUVWXY34679";

std::string toText(const crypto::Bytes& b) { return std::string(b.begin(), b.end()); }

std::string hex(const crypto::Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() * 2);
    for (auto byte : b) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
}  // namespace

std::string UnattendedPasswords::passwordDigest(std::string_view id, std::string_view password) {
    std::string text;
    text.append(kDomainLabel).append(id).append(":").append(password);
    return toText(crypto::sha256(text));
}

std::string UnattendedPasswords::deriveV2(std::string_view digest, std::string_view id) {
    std::string salt(kSaltLabel);
    salt.append(id);
    auto key = crypto::pbkdf2(crypto::Digest::sha256, crypto::bytesOf(digest), crypto::bytesOf(salt), 100000, 32);
    if (!key) {
        log::write("unattended", fmt::format("PBKDF2 failed ({})", key.error().code));
        // A random key that nobody knows: no proof can match a value whose derivation failed.
        auto r = crypto::randomBytes(32);
        return r ? toText(*r) : std::string(32, '\0') + "!";
    }
    return toText(*key);
}

std::string UnattendedPasswords::hmacHex(std::string_view key, std::string_view text) {
    return hex(crypto::hmac(crypto::Digest::sha256, crypto::bytesOf(key), crypto::bytesOf(text)));
}

bool UnattendedPasswords::sameProof(std::string_view expected, std::string_view received) {
    std::string got = lower(received);
    if (got.size() != expected.size()) return false;
    unsigned char acc = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        acc |= static_cast<unsigned char>(expected[i]) ^ static_cast<unsigned char>(got[i]);
    return acc == 0;
}

bool UnattendedPasswords::v1Allowed() const {
    auto value = defaults_.object("unattendedV1Allowed");
    return !value || !value->is_boolean() || value->get<bool>();
}

std::string UnattendedPasswords::makeProof(std::string_view id, std::string_view password) const {
    auto digest = passwordDigest(id, password);
    if (v1Allowed()) return digest;
    return std::string(1, '\x02') + deriveV2(digest, id);
}

std::string UnattendedPasswords::derivedKey(std::string_view id, const std::string& stored) {
    if (stored.size() == 33 && stored[0] == '\x02') return stored.substr(1);
    auto cache = keyCache_;
    {
        std::lock_guard lock(cache->lock);
        if (auto it = cache->keys.find(stored); it != cache->keys.end()) return it->second;
    }
    auto key = deriveV2(stored, id);
    std::lock_guard lock(cache->lock);
    cache->keys[stored] = key;
    return key;
}

void UnattendedPasswords::prepareKeys(std::string_view id, std::vector<std::string> stored) {
    auto cache = keyCache_;
    {
        std::lock_guard lock(cache->lock);
        std::erase_if(stored, [&](auto& v) { return (v.size() == 33 && v[0] == '\x02') || cache->keys.contains(v); });
    }
    if (stored.empty()) return;
    if (!warmUp_) warmUp_ = dispatch::makeSerialQueue("kestrelon.unattended.keys");
    warmUp_->async([cache, id = std::string(id), stored = std::move(stored)] {
        for (auto& v : stored) {
            auto key = deriveV2(v, id);
            std::lock_guard lock(cache->lock);
            cache->keys[v] = key;
        }
    });
}

UnattendedAccess::Proof UnattendedPasswords::requestProof(const std::string& stored, std::string_view id) {
    auto random = crypto::randomBytes(16);
    UnattendedAccess::Proof proof;
    proof.nonce = random ? hex(*random) : std::string();
    auto key2 = derivedKey(id, stored);
    proof.proof = v1Allowed() ? hmacHex(stored, proof.nonce) : std::string();
    proof.proof2 = hmacHex(key2, proof.nonce);
    return proof;
}

std::optional<std::size_t> UnattendedPasswords::check(const UnattendedAccess::Proof& proof,
                                                      const std::vector<std::string>& stored, std::string_view id) {
    if (proof.nonce.size() < 16 || stored.empty()) return std::nullopt;
    auto now = dispatch::now();
    std::erase_if(seenNonces_, [&](auto& e) { return e.second <= now - std::chrono::seconds(3600); });
    if (seenNonces_.contains(proof.nonce)) {
        log::write("unattended", "nonce reused");
        return std::nullopt;
    }
    std::optional<std::size_t> found;
    if (proof.proof2 && !proof.proof2->empty()) {
        for (std::size_t i = 0; i < stored.size(); ++i) {
            bool same = sameProof(hmacHex(derivedKey(id, stored[i]), proof.nonce), *proof.proof2);
            if (same && !found) found = i;
        }
        if (found) {
            log::write("unattended", "proof v2");
            seenNonces_[proof.nonce] = now;
            return found;
        }
    }
    if (v1Allowed() && !proof.proof.empty()) {
        for (std::size_t i = 0; i < stored.size(); ++i) {
            if (stored[i].size() != 32) continue;
            bool same = sameProof(hmacHex(stored[i], proof.nonce), proof.proof);
            if (same && !found) found = i;
        }
        if (found) {
            log::write("unattended", "proof v1");
            seenNonces_[proof.nonce] = now;
            return found;
        }
    }
    return std::nullopt;
}

namespace {
std::optional<UnattendedPasswords::Password> readPassword(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    auto id = item.find("id");
    auto label = item.find("label");
    auto profile = item.find("profileID");
    if (id == item.end() || label == item.end() || profile == item.end() || !id->is_string() || !label->is_string() ||
        !profile->is_string() || !isUUIDText(profile->get<std::string>()))
        return std::nullopt;
    return UnattendedPasswords::Password{id->get<std::string>(), label->get<std::string>(),
                                         profile->get<std::string>()};
}

std::vector<Json> unreadablePasswords(const UserDefaults& defaults) {
    std::vector<Json> kept;
    auto stored = defaults.object("unattendedPasswords");
    if (stored && stored->is_array())
        for (auto& item : *stored)
            if (!readPassword(item)) kept.push_back(item);
    return kept;
}

}  // namespace

std::vector<UnattendedPasswords::Password> UnattendedPasswords::passwords() const {
    std::vector<Password> list;
    std::size_t skipped = 0;
    auto stored = defaults_.object("unattendedPasswords");
    if (stored && stored->is_array()) {
        for (auto& item : *stored) {
            if (auto p = readPassword(item)) list.push_back(std::move(*p));
            else ++skipped;
        }
    }
    // One unreadable record must not cost the others: it is left out here and kept in the store.
    if (skipped > 0)
        log::write("unattended", fmt::format("{} stored password record(s) could not be read and are left as they are",
                                             skipped));
    if (std::none_of(list.begin(), list.end(), [](auto& p) { return p.id == "host"; }))
        list.insert(list.begin(), Password{"host", "", PermissionProfile::kUnattendedID});
    return list;
}

void UnattendedPasswords::setPasswords(const std::vector<Password>& list) {
    Json array = Json::array();
    for (auto& p : list) array.push_back({{"id", p.id}, {"label", p.label}, {"profileID", p.profileID}});
    for (auto& kept : unreadablePasswords(defaults_)) array.push_back(kept);
    (void)defaults_.set("unattendedPasswords", array);
}

Result<std::string> UnattendedPasswords::addPassword(const std::string& label, std::string_view password,
                                                     const std::string& profileID, std::string_view id) {
    std::string uuid = text::Uuid::random().text();
    Password record{uuid, label, profileID};
    auto value = makeProof(id, password);
    // The record goes in only once its value is stored: a record without one would admit nobody.
    if (auto written = keychain_.write(keychainAccount(record), value); !written) return std::unexpected(written.error());
    prepareKeys(id, {value});
    auto list = passwords();
    list.push_back(record);
    setPasswords(list);
    return uuid;
}

void UnattendedPasswords::prepareAllKeys(std::string_view id) {
    if (id.empty()) return;
    std::vector<std::string> values;
    for (auto& p : passwords()) {
        auto item = keychain_.read(keychainAccount(p));
        if (item && *item) values.push_back(**item);
    }
    prepareKeys(id, std::move(values));
}

void UnattendedPasswords::setV1Allowed(const Json& value, std::string_view id) {
    if (!value.is_boolean()) return;
    bool allowed = value.get<bool>();
    if (allowed == v1Allowed()) return;
    (void)defaults_.set("unattendedV1Allowed", allowed);
    log::write("unattended", std::string("v1 proofs ") + (allowed ? "allowed again" : "over: only v2 from now on"));
    if (!allowed) migrateToV2(id);
}

void UnattendedPasswords::migrateToV2(std::string_view id) {
    if (id.empty()) return;
    for (auto& p : passwords()) {
        auto item = keychain_.read(keychainAccount(p));
        if (!item || !*item || (*item)->size() != 32) continue;
        (void)keychain_.write(keychainAccount(p), std::string(1, '\x02') + derivedKey(id, **item));
    }
    log::write("unattended", "stored keys in their v2 form");
}

std::optional<UnattendedPasswords::Match> UnattendedPasswords::matchPassword(const UnattendedAccess::Proof& proof,
                                                                             std::string_view id) {
    if (!ManagedSettings::managedValue(defaults_, ManagedSettings::unattendedAccess)) return std::nullopt;
    std::vector<Match> kept;
    for (auto& p : passwords()) {
        auto item = keychain_.read(keychainAccount(p));
        if (item && *item) kept.push_back({p, **item});
    }
    std::vector<std::string> values;
    for (auto& m : kept) values.push_back(m.stored);
    if (auto at = check(proof, values, id)) return kept[*at];
    return std::nullopt;
}

bool UnattendedPasswords::isAvailable() const {
    if (!ManagedSettings::managedValue(defaults_, ManagedSettings::unattendedAccess)) return false;
    for (auto& p : passwords()) {
        auto item = keychain_.read(keychainAccount(p));
        if (item && *item) return true;
    }
    return false;
}

std::string newAccessPassword() {
    std::string chars;
    while (chars.size() < 8) {
        auto bytes = crypto::randomBytes(8);
        if (!bytes) continue;
        for (auto b : *bytes) {
            if (b >= 250 || chars.size() == 8) continue;  // keeps every character equally likely
            chars += kAlphabet[b % kAlphabet.size()];
        }
    }
    return chars.substr(0, 4) + "-" + chars.substr(4);
}

std::vector<std::string> accessPasswordSpellings(std::string_view text) {
    std::string plain;
    for (char c : text)
        if (c != '-') plain += c;
    std::vector<std::string> forms{lower(text), lower(plain)};
    if (plain.size() >= 4) forms.push_back(lower(plain.substr(0, 4) + " " + plain.substr(plain.size() >= 8 ? plain.size() - 4 : 4)));
    std::vector<std::string> out;
    for (auto& f : forms)
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    return out;
}

namespace UnattendedHours {

namespace {
std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}
std::optional<long> wholeNumber(const std::string& s) {
    if (s.empty()) return std::nullopt;
    std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size() || s.size() > 12) return std::nullopt;
    for (std::size_t j = i; j < s.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(s[j]))) return std::nullopt;
    return std::stol(s);
}
std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto at = text.find(sep, start);
        auto piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (!piece.empty()) out.emplace_back(piece);
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}
}  // namespace

std::optional<std::vector<int>> parseDays(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::vector<int> days;
    for (auto& piece : split(*text, ',')) {
        auto n = wholeNumber(trim(piece));
        if (n && *n >= 1 && *n <= 7 && std::find(days.begin(), days.end(), *n) == days.end())
            days.push_back(static_cast<int>(*n));
    }
    std::sort(days.begin(), days.end());
    if (trim(*text).empty()) return std::vector<int>{};
    if (days.empty()) return std::nullopt;
    return days;
}

std::optional<int> parseTime(const std::optional<std::string>& text) {
    auto pieces = split(text.value_or(""), ':');
    if (pieces.size() != 2) return std::nullopt;
    auto h = wholeNumber(trim(pieces[0]));
    auto m = wholeNumber(trim(pieces[1]));
    if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return std::nullopt;
    return static_cast<int>(*h * 60 + *m);
}

bool hoursAllow(int weekday, int minute, const std::vector<int>& days, int from, int to) {
    auto in = [&](int d) { return std::find(days.begin(), days.end(), d) != days.end(); };
    int yesterday = weekday == 1 ? 7 : weekday - 1;
    if (from == to) return in(weekday);
    if (from < to) return in(weekday) && from <= minute && minute < to;
    if (in(weekday) && minute >= from) return true;
    return in(yesterday) && minute < to;
}

namespace {
std::vector<int> allowedDays(const UserDefaults& d) {
    return parseDays(d.string("unattendedDays")).value_or(std::vector<int>{1, 2, 3, 4, 5});
}
int fromMinutes(const UserDefaults& d) { return parseTime(d.string("unattendedFrom")).value_or(420); }
int toMinutes(const UserDefaults& d) { return parseTime(d.string("unattendedTo")).value_or(1140); }
}  // namespace

bool hoursManaged(const UserDefaults& defaults) {
    for (const char* key : {"unattendedHoursOn", "unattendedDays", "unattendedFrom", "unattendedTo"})
        if (defaults.isForced(key)) return true;
    return false;
}

bool withinHours(const UserDefaults& defaults) {
    if (!defaults.boolean("unattendedHoursOn")) return true;
    std::time_t t = std::chrono::system_clock::to_time_t(dispatch::wallNow());
    std::tm local{};
    localtime_r(&t, &local);
    int weekday = local.tm_wday == 0 ? 7 : local.tm_wday;
    return hoursAllow(weekday, local.tm_hour * 60 + local.tm_min, allowedDays(defaults), fromMinutes(defaults),
                      toMinutes(defaults));
}

std::pair<int, std::string> weekday(int position, int firstWeekday, const std::vector<std::string>& shortNames) {
    int i = ((firstWeekday + position - 1) % 7 + 7) % 7;
    std::string name = static_cast<std::size_t>(i) < shortNames.size() ? shortNames[static_cast<std::size_t>(i)] : "";
    return {i == 0 ? 7 : i, name};
}

std::string hoursText(const UserDefaults& defaults, std::string_view locale) {
    auto days = allowedDays(defaults);
    auto names = text::shortWeekdayNames(locale);
    int first = text::firstWeekday(locale);
    std::string list;
    for (int p = 0; p < 7; ++p) {
        auto [number, name] = weekday(p, first, names);
        if (std::find(days.begin(), days.end(), number) != days.end()) list += (list.empty() ? "" : ", ") + name;
    }
    if (list.empty()) list = "–";
    int from = fromMinutes(defaults), to = toMinutes(defaults);
    return fmt::format("{} {:02d}:{:02d}–{:02d}:{:02d}", list, from / 60, from % 60, to / 60, to % 60);
}

}  // namespace UnattendedHours

}  // namespace kn
