#include "app/mainwindow/session_cards.h"

#include <algorithm>
#include <set>

namespace kn {

std::vector<std::shared_ptr<ControlledSession>> noticedSessions(
    const std::vector<std::shared_ptr<ControlledSession>>& sessions) {
    std::vector<std::shared_ptr<ControlledSession>> out;
    for (const auto& s : sessions)
        if (s && s->noticeState == ControlledSession::Notice::shown) out.push_back(s);
    return out;
}

std::string activeSessionsTitle(std::size_t count) {
    return count == 1 ? std::string("Session active") : std::to_string(count) + " sessions active";
}

std::string sessionStatusLine(const ControlledSession& session, const std::optional<std::string>& since) {
    if (!session.connected) return "Connecting…";
    std::string line = session.mode == ControlledSession::Mode::files ? "Exchanging files" : "Can see your screen";
    if (since) line += " · since " + *since;
    return line;
}

std::vector<std::string> contactLines(const TechnicianIdentity& technician) {
    std::vector<std::string> lines;
    for (const auto* s : {&technician.phone, &technician.email, &technician.website})
        if (!s->empty()) lines.push_back(*s);
    return lines;
}

void SessionCards::update(const std::vector<std::shared_ptr<ControlledSession>>& sessions) {
    listed_ = noticedSessions(sessions);
    std::set<std::string> live;
    for (const auto& s : sessions) {
        if (!s) continue;
        live.insert(s->id);
        if (s->connected && !connectedAt_.contains(s->id)) connectedAt_[s->id] = dispatch::wallNow();
    }
    std::erase_if(connectedAt_, [&](const auto& e) { return !live.contains(e.first); });
}

std::optional<dispatch::WallTime> SessionCards::connectedAt(const std::string& sessionID) const {
    auto it = connectedAt_.find(sessionID);
    if (it == connectedAt_.end()) return std::nullopt;
    return it->second;
}

bool SessionCards::showsScreenButton() const {
    return std::any_of(listed_.begin(), listed_.end(),
                       [](const auto& s) { return s->mode == ControlledSession::Mode::screen; });
}

}  // namespace kn
