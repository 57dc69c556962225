#pragma once
// The members of the administrator's technician team: the records, the five account actions that
// list, add, edit, reset and remove them, the starting passwords and the small texts the team pane
// shows. No state is kept between calls; a starting password lives only in what the pane shows and
// in the clipboard when the administrator copies it. A password never leaves this computer: the
// server gets its sign-in key under "auth_key".
//
// Every operation starts and completes on the main thread; failures complete with the user text of
// the error (accountUserText).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class AccountStore;

struct TeamMember {
    std::string id;
    std::string email;
    std::string name;
    bool admin = false;
    std::optional<dispatch::WallTime> lastActive;
    friend bool operator==(const TeamMember&, const TeamMember&) = default;
    // One object of the "users" answer; none without "id" and "email" texts.
    static std::optional<TeamMember> parse(const Json& object);
};

struct SignInDetails {
    std::string id;  // a new random UUID per record
    std::string name;
    std::string email;
    std::string password;
    bool isNew = false;  // true after adding, false after a password reset
};

// The name, or the e-mail when the name is empty (a name of blanks is a name).
std::string shownName(const std::string& name, const std::string& email);
inline std::string shownName(const TeamMember& member) { return shownName(member.name, member.email); }

template <typename T>
using TeamResult = std::expected<T, std::string>;
using TeamCompletion = std::move_only_function<void(TeamResult<void>)>;

void loadMembers(AccountStore& account, std::move_only_function<void(TeamResult<std::vector<TeamMember>>)> completion);
void addMember(AccountStore& account, std::string name, std::string email, bool admin, std::string password,
               std::move_only_function<void(TeamResult<SignInDetails>)> completion);
void updateMember(AccountStore& account, const TeamMember& member, std::string name, bool admin,
                  TeamCompletion completion);
void removeMember(AccountStore& account, const TeamMember& member, TeamCompletion completion);
void resetMemberPassword(AccountStore& account, const TeamMember& member,
                         std::move_only_function<void(TeamResult<SignInDetails>)> completion);

// The answer's members, parsed and sorted by shown name (case-insensitive, in the user's locale,
// stable). A "users" value that is not an array of objects gives none.
std::vector<TeamMember> membersOf(const Json& answer);

// The 25 characters of access codes (no B, I, L, O, S, Z, 0, 1, 2, 5, 8).
inline constexpr std::string_view kCodeAlphabet = "ACDEFGHJKMNPQRTUVWXY34679";
// Three groups of four code characters joined by "-", drawn without bias from the secure source.
std::string newStartingPassword();
std::string memberInitials(const TeamMember& member);
// "Never signed in", "Active now" (under an hour, or in the future) or "Last active " and the
// relative phrase ("3 days ago").
std::string activityText(const TeamMember& member, dispatch::WallTime now);
// "Kestrelon", "Email: ...", "Password: ..." on three lines.
std::string signInDetailsText(const SignInDetails& details);

}  // namespace kn
