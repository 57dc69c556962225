#pragma once
// Unattended passwords and the proofs that a technician sends for them, the access password shown in
// the main window, and the hours in which unattended access is allowed.
//
// The computer never keeps a password: it keeps a key made from the password and its ID. A technician
// proves the password with HMACs over a fresh nonce (UnattendedAccess::Proof of the connect request).
// The functions live in UnattendedPasswords because UnattendedAccess is already the proof's record.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connect/signal_message.h"
#include "platform/crypto/crypto.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/keychain/keychain.h"

namespace kn {

class UnattendedPasswords {
public:
    struct Password {
        std::string id;  // "host" or an upper-case UUID
        std::string label;
        std::string profileID;
        bool operator==(const Password&) const = default;
    };
    struct Match {
        Password password;
        std::string stored;  // the stored value (32 or 33 bytes)
    };

    UnattendedPasswords(UserDefaults& defaults, Keychain& keychain) : defaults_(defaults), keychain_(keychain) {}

    // SHA-256 of "lowmarsh-quietrunner:" + id + ":" + password (32 raw bytes, as text bytes).
    static std::string passwordDigest(std::string_view id, std::string_view password);
    // PBKDF2-HMAC-SHA256, 100 000 rounds, salt "tollbrook-nightgates-q7\n" + id.
    static std::string deriveV2(std::string_view digest, std::string_view id);
    static std::string hmacHex(std::string_view key, std::string_view text);
    // Constant-time comparison of an expected lower-case hex text with a received one (lower-cased).
    static bool sameProof(std::string_view expected, std::string_view received);

    bool v1Allowed() const;
    std::string makeProof(std::string_view id, std::string_view password) const;
    std::string derivedKey(std::string_view id, const std::string& stored);
    UnattendedAccess::Proof requestProof(const std::string& stored, std::string_view id);
    // Works out the v2 keys of the values not cached yet on a background queue, so that the check on
    // the main thread finds them ready.
    void prepareKeys(std::string_view id, std::vector<std::string> stored);

    // The index of the stored value the proof proves, or none. A nonce under 16 characters or one
    // accepted within the last hour is refused.
    std::optional<std::size_t> check(const UnattendedAccess::Proof& proof, const std::vector<std::string>& stored,
                                     std::string_view id);
    bool verify(const UnattendedAccess::Proof& proof, const std::vector<std::string>& stored, std::string_view id) {
        return check(proof, stored, id).has_value();
    }

    // The stored list with the "host" record first when it lacks one. An element that does not read is
    // skipped with a log line, and setPasswords() keeps it as it stands.
    std::vector<Password> passwords() const;
    void setPasswords(const std::vector<Password>& list);
    // Stores the password's value under a new id and appends its record; a value that could not be
    // stored adds no record (it would admit nobody) and is returned as the failure. Answers the new id.
    Result<std::string> addPassword(const std::string& label, std::string_view password, const std::string& profileID,
                                    std::string_view id);
    // Reads every password's value and warms its key.
    void prepareAllKeys(std::string_view id);
    // The server's "unattendedV1": a Boolean that differs from the setting switches it; off moves the
    // stored values to their v2 form.
    void setV1Allowed(const Json& value, std::string_view id);
    void migrateToV2(std::string_view id);
    std::optional<Match> matchPassword(const UnattendedAccess::Proof& proof, std::string_view id);
    bool isAvailable() const;

    static std::string keychainAccount(const Password& p) { return "unattended-" + p.id; }

private:
    UserDefaults& defaults_;
    Keychain& keychain_;
    std::map<std::string, dispatch::TimePoint> seenNonces_;
    struct KeyCache {
        std::mutex lock;
        std::map<std::string, std::string> keys;
    };
    std::shared_ptr<KeyCache> keyCache_ = std::make_shared<KeyCache>();
    std::shared_ptr<dispatch::Queue> warmUp_;
};

// 8 characters of "ACDEFGHJKMNPQRTUVWXY34679" from the secure random source, as two groups of four
// joined by "-".
std::string newAccessPassword();
// The forms under which a typed access password is taken: as typed, without "-", and as two groups of
// four joined by a blank; lower-cased, each once.
std::vector<std::string> accessPasswordSpellings(std::string_view text);

// The days and times in which unattended access is allowed ("unattendedHoursOn", "unattendedDays",
// "unattendedFrom", "unattendedTo"), read afresh on every call, in local time.
namespace UnattendedHours {
std::optional<std::vector<int>> parseDays(const std::optional<std::string>& text);
std::optional<int> parseTime(const std::optional<std::string>& text);
// The test itself: ISO weekday (1 Monday ... 7 Sunday) and minute of the day.
bool hoursAllow(int weekday, int minute, const std::vector<int>& days, int from, int to);
bool withinHours(const UserDefaults& defaults);
// The weekday at a position (0 ... 6) of a week that begins on `firstWeekday` (1 Sunday ... 7 Saturday):
// its ISO number and its name from `shortNames` (Sunday first).
std::pair<int, std::string> weekday(int position, int firstWeekday, const std::vector<std::string>& shortNames);
// The allowed days in the order of the locale's week, then the times: "Mon, Tue, Wed, Thu, Fri 07:00–19:00".
std::string hoursText(const UserDefaults& defaults, std::string_view locale = {});
// True when a managed file forces one of the four keys.
bool hoursManaged(const UserDefaults& defaults);
}  // namespace UnattendedHours

// Time-based one-time codes (HMAC-SHA-1, 30-s steps, 6 digits) for the second factor of unattended
// access; the secret is 20 raw bytes kept under "unattended-totp".
class TwoFactorCode {
public:
    static constexpr const char* kAccount = "unattended-totp";
    static std::string newSecret();
    // RFC 4648 base32, upper case, without padding.
    static std::string base32(std::string_view data);
    static std::string setupLink(std::string_view secret, std::string_view hostID);
    static std::string code(std::string_view secret, dispatch::WallTime at);
    // Accepts the code of now or one step either side, once: a code accepted in the last 120 s is refused.
    bool verify(std::string_view typed, const std::optional<std::string>& secret);

private:
    std::map<std::string, dispatch::WallTime> recentCodes_;
};

}  // namespace kn
