#include "account/team_members.h"

#include <unicode/calendar.h>
#include <unicode/coll.h>
#include <unicode/reldatefmt.h>

#include <algorithm>
#include <memory>
#include <random>

#include "account/account_services.h"
#include "account/account_store.h"
#include "platform/crypto/crypto.h"
#include "platform/text/icu_support.h"
#include "platform/text/localized.h"
#include "platform/text/uuid.h"

namespace kn {
namespace {

using text::detail::fromUtf8;
using text::detail::toUtf8;

TeamResult<void> voidResult(const AccountAnswer& answer) {
    if (!answer) return std::unexpected(accountUserText(answer.error()));
    return {};
}

// Case-insensitive in the user's locale: differences of case never order two names.
std::unique_ptr<icu::Collator> nameCollator() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !collator) return nullptr;
    collator->setStrength(icu::Collator::SECONDARY);
    return collator;
}

// The largest calendar unit in which the two moments differ, and by how much (ICU's count, from
// `from` forward to `to`).
std::pair<int32_t, URelativeDateTimeUnit> largestUnit(dispatch::WallTime from, dispatch::WallTime to) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    auto millis = [](dispatch::WallTime t) {
        return static_cast<UDate>(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
    };
    UDate target = millis(to);
    calendar->setTime(millis(from), status);
    int32_t years = calendar->fieldDifference(target, UCAL_YEAR, status);
    if (years) return {years, UDAT_REL_UNIT_YEAR};
    int32_t months = calendar->fieldDifference(target, UCAL_MONTH, status);
    if (months) return {months, UDAT_REL_UNIT_MONTH};
    int32_t days = calendar->fieldDifference(target, UCAL_DATE, status);
    if (days >= 7) return {days / 7, UDAT_REL_UNIT_WEEK};
    if (days) return {days, UDAT_REL_UNIT_DAY};
    int32_t hours = calendar->fieldDifference(target, UCAL_HOUR_OF_DAY, status);
    if (hours) return {hours, UDAT_REL_UNIT_HOUR};
    int32_t minutes = calendar->fieldDifference(target, UCAL_MINUTE, status);
    if (minutes) return {minutes, UDAT_REL_UNIT_MINUTE};
    return {calendar->fieldDifference(target, UCAL_SECOND, status), UDAT_REL_UNIT_SECOND};
}

std::string relativePhrase(dispatch::WallTime when, dispatch::WallTime now) {
    auto [count, unit] = largestUnit(when, now);
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    formatter.formatNumeric(-static_cast<double>(count), unit, out, status);
    return U_FAILURE(status) ? std::string() : toUtf8(out);
}

std::uint8_t secureByte() {
    if (auto bytes = crypto::randomBytes(1); bytes && bytes->size() == 1) return static_cast<std::uint8_t>((*bytes)[0]);
    // The kernel's source failed through the crypto library; ask the kernel directly.
    static std::random_device device;
    return static_cast<std::uint8_t>(device());
}

}  // namespace

std::optional<TeamMember> TeamMember::parse(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    auto id = object.find("id");
    auto email = object.find("email");
    if (id == object.end() || !id->is_string() || email == object.end() || !email->is_string()) return std::nullopt;
    TeamMember member;
    member.id = id->get<std::string>();
    member.email = email->get<std::string>();
    if (auto name = object.find("name"); name != object.end() && name->is_string()) member.name = name->get<std::string>();
    if (auto admin = object.find("admin"); admin != object.end() && admin->is_boolean()) member.admin = admin->get<bool>();
    if (auto last = object.find("last_active"); last != object.end() && last->is_number()) {
        auto seconds = std::chrono::duration<double>(last->get<double>());
        member.lastActive = dispatch::WallTime(std::chrono::duration_cast<dispatch::WallTime::duration>(seconds));
    }
    return member;
}

std::string shownName(const std::string& name, const std::string& email) { return name.empty() ? email : name; }

std::vector<TeamMember> membersOf(const Json& answer) {
    std::vector<TeamMember> members;
    auto users = answer.find("users");
    if (users == answer.end() || !users->is_array()) return members;
    if (!std::all_of(users->begin(), users->end(), [](const Json& u) { return u.is_object(); })) return members;
    for (auto& object : *users)
        if (auto member = TeamMember::parse(object)) members.push_back(std::move(*member));
    auto collator = nameCollator();
    std::stable_sort(members.begin(), members.end(), [&](const TeamMember& a, const TeamMember& b) {
        // Folded first: some locales' collations (POSIX) put every capital before every small letter.
        auto left = fromUtf8(shownName(a)).foldCase(), right = fromUtf8(shownName(b)).foldCase();
        if (!collator) return left.compare(right) < 0;
        UErrorCode status = U_ZERO_ERROR;
        return collator->compare(left, right, status) == UCOL_LESS;
    });
    return members;
}

void loadMembers(AccountStore& account, std::move_only_function<void(TeamResult<std::vector<TeamMember>>)> completion) {
    account.accountRequest(Json{{"a", "users"}}, true, [completion = std::move(completion)](AccountAnswer answer) mutable {
        if (!answer) {
            completion(std::unexpected(accountUserText(answer.error())));
            return;
        }
        completion(membersOf(*answer));
    });
}

void addMember(AccountStore& account, std::string name, std::string email, bool admin, std::string password,
               std::move_only_function<void(TeamResult<SignInDetails>)> completion) {
    Json body{{"a", "user_add"}, {"name", name}, {"email", email}, {"admin", admin}};
    account.sendWithSignInKey(std::move(body), password, email, true,
                              [name, email, password, completion = std::move(completion)](AccountAnswer answer) mutable {
                                  if (!answer) {
                                      completion(std::unexpected(accountUserText(answer.error())));
                                      return;
                                  }
                                  completion(SignInDetails{text::newUuidText(), shownName(name, email), email, password, true});
                              });
}

void updateMember(AccountStore& account, const TeamMember& member, std::string name, bool admin,
                  TeamCompletion completion) {
    Json body{{"a", "user_update"}, {"id", member.id}, {"name", std::move(name)}, {"admin", admin}};
    account.accountRequest(std::move(body), true, [completion = std::move(completion)](AccountAnswer answer) mutable {
        completion(voidResult(answer));
    });
}

void removeMember(AccountStore& account, const TeamMember& member, TeamCompletion completion) {
    account.accountRequest(Json{{"a", "user_remove"}, {"id", member.id}}, true,
                           [completion = std::move(completion)](AccountAnswer answer) mutable {
                               completion(voidResult(answer));
                           });
}

void resetMemberPassword(AccountStore& account, const TeamMember& member,
                         std::move_only_function<void(TeamResult<SignInDetails>)> completion) {
    std::string password = newStartingPassword();
    account.sendWithSignInKey(Json{{"a", "user_reset"}, {"id", member.id}}, password, member.email, true,
                              [member, password, completion = std::move(completion)](AccountAnswer answer) mutable {
                                  if (!answer) {
                                      completion(std::unexpected(accountUserText(answer.error())));
                                      return;
                                  }
                                  completion(SignInDetails{text::newUuidText(), shownName(member), member.email,
                                                           password, false});
                              });
}

std::string newStartingPassword() {
    std::string password;
    for (int i = 0; i < 12; ++i) {
        if (i > 0 && i % 4 == 0) password += '-';
        std::uint8_t byte = secureByte();
        // 250 is ten times the alphabet's size: rejecting the rest keeps every character equally likely.
        while (byte >= 250) byte = secureByte();
        password += kCodeAlphabet[byte % kCodeAlphabet.size()];
    }
    return password;
}

std::string memberInitials(const TeamMember& member) {
    icu::UnicodeString name = fromUtf8(shownName(member));
    icu::UnicodeString initials;
    int pieces = 0;
    bool inPiece = false;
    for (int32_t i = 0; i < name.length() && pieces < 2;) {
        UChar32 c = name.char32At(i);
        bool separator = c == ' ' || c == '@' || c == '.';
        if (!separator && !inPiece) {
            initials.append(c);
            ++pieces;
        }
        inPiece = !separator;
        i = name.moveIndex32(i, 1);
    }
    return toUtf8(initials.toUpper(icu::Locale::getDefault()));
}

std::string activityText(const TeamMember& member, dispatch::WallTime now) {
    if (!member.lastActive) return text::localized("Never signed in");
    if (now - *member.lastActive < std::chrono::seconds(3600)) return text::localized("Active now");
    return text::localized("Last active ") + relativePhrase(*member.lastActive, now);
}

std::string signInDetailsText(const SignInDetails& details) {
    return "Kestrelon\n" + text::localized("Email") + ": " + details.email + "\n" + text::localized("Password") +
           ": " + details.password;
}

}  // namespace kn
