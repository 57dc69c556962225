#pragma once
// What a call invitation's join reads from outside: the server's "invite_hub" answer (which hub serves
// an invite now, and its meeting) and the join's resume token with the hub's "join-moved:" refusal.
// Each reader caps what it reads and answers none (or an empty answer) for anything it cannot use.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kn::ConnectLink {

struct MeetingInfo {
    std::string title;
    double start = 0;           // seconds since 1970
    std::int64_t duration = 0;  // minutes
    std::string organizer;
    std::string status = "scheduled";
    bool operator==(const MeetingInfo&) const = default;
    // Over six hours after its planned end.
    bool isOver(double now) const;
};

struct InviteAnswer {
    std::optional<std::string> hub;  // nine number characters
    std::optional<MeetingInfo> meeting;
    bool operator==(const InviteAnswer&) const = default;
};

// Largest "invite_hub" answer read; a longer one counts as no answer.
inline constexpr std::size_t kMaxInviteAnswer = 64 * 1024;
InviteAnswer readInviteHubAnswer(std::string_view body);

struct JoinToken {
    std::string invite, passcode, pass, id;
    bool operator==(const JoinToken&) const = default;
};
// "join:" invite ":" passcode ":" pass ":" id.
std::string makeJoinToken(const JoinToken& token);
// At least four pieces split at every ":" (empty ones kept), the first "join".
std::optional<JoinToken> readJoinToken(std::string_view token);
// The hub of a "join-moved:" refusal: nine characters, else none.
std::optional<std::string> movedHub(std::string_view refusal);

}  // namespace kn::ConnectLink
