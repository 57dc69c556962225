#include "connect/session/call_invite.h"

#include <cmath>
#include <vector>

#include "account/account_api.h"
#include "platform/base/json.h"
#include "platform/text/text.h"

namespace kn::ConnectLink {

bool MeetingInfo::isOver(double now) const {
    return now > start + static_cast<double>(duration) * 60.0 + 21600.0;
}

namespace {
std::string textMember(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

InviteAnswer readInviteHubAnswer(std::string_view body) {
    InviteAnswer answer;
    if (body.size() > kMaxInviteAnswer) return answer;
    Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return answer;
    if (auto hub = json.find("hub"); hub != json.end() && hub->is_string()) {
        std::string digits = digitsOnly(hub->get<std::string>());
        if (text::codePoints(digits).size() == 9) answer.hub = digits;
    }
    auto meeting = json.find("meeting");
    if (meeting == json.end() || !meeting->is_object()) return answer;
    auto start = meeting->find("start");
    auto duration = meeting->find("duration");
    if (start == meeting->end() || !start->is_number() || duration == meeting->end() || !duration->is_number())
        return answer;
    double s = start->get<double>();
    double d = duration->get<double>();
    // Minutes as an integer; a value past what a meeting can last is no meeting.
    if (!std::isfinite(s) || !std::isfinite(d) || std::fabs(d) > 1e9) return answer;
    MeetingInfo info;
    info.start = s;
    info.duration = static_cast<std::int64_t>(d);
    info.title = textMember(*meeting, "title");
    info.organizer = textMember(*meeting, "organizer");
    if (auto status = textMember(*meeting, "status"); !status.empty()) info.status = status;
    answer.meeting = info;
    return answer;
}

std::string makeJoinToken(const JoinToken& t) {
    return "join:" + t.invite + ":" + t.passcode + ":" + t.pass + ":" + t.id;
}

std::optional<JoinToken> readJoinToken(std::string_view token) {
    if (token.size() > 4096) return std::nullopt;
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= token.size(); ++i)
        if (i == token.size() || token[i] == ':') {
            pieces.push_back(token.substr(start, i - start));
            start = i + 1;
        }
    if (pieces.size() < 4 || pieces[0] != "join") return std::nullopt;
    JoinToken t{std::string(pieces[1]), std::string(pieces[2]), std::string(pieces[3]),
                pieces.size() > 4 ? std::string(pieces[4]) : std::string()};
    return t;
}

std::optional<std::string> movedHub(std::string_view refusal) {
    constexpr std::string_view prefix = "join-moved:";
    if (refusal.size() > 256 || !refusal.starts_with(prefix)) return std::nullopt;
    std::string_view hub = refusal.substr(prefix.size());
    if (text::codePoints(hub).size() != 9) return std::nullopt;
    return std::string(hub);
}

}  // namespace kn::ConnectLink
