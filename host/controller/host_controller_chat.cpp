// The host chat: one chat for all sessions. The customer's lines go to every technician shown the
// session, a technician's lines reach the customer (unless private among technicians) and the other
// technicians, and a technician who connects gets the recent public lines.

#include <algorithm>

#include "host/controller/host_controller.h"
#include "platform/text/uuid.h"

namespace kn {

namespace {
using namespace std::chrono_literals;

constexpr std::size_t kHistoryLines = 200;
constexpr std::size_t kSenderNameCharacters = 80;
// Lines kept in memory; the oldest go first.
constexpr std::size_t kKeptLines = 2000;

std::string technicianName(const ControlledSession& s) {
    return s.technician.name.empty() ? s.technician.displayName() : s.technician.name;
}

// The first n characters (code points) of UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t n) {
    std::size_t count = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count++ == n) break;
    }
    return text.substr(0, i);
}

double secondsSince1970(dispatch::WallTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }
}  // namespace

std::vector<std::shared_ptr<ControlledSession>> HostController::chatSessions() const {
    std::vector<std::shared_ptr<ControlledSession>> out;
    for (auto& s : sessions)
        if (s->connected && s->noticeNow().state == ControlledSession::Notice::shown) out.push_back(s);
    return out;
}

void HostController::sendChat(const std::string& text, const std::optional<std::string>& recipient,
                              const std::optional<std::string>& id) {
    const std::string name = chatName();
    chatLines.push_back({id, text, name, "customer", dispatch::wallNow(), recipient, recipient.has_value(), std::nullopt});
    if (chatLines.size() > kKeptLines) chatLines.erase(chatLines.begin());
    for (auto& s : chatSessions()) {
        if (recipient && s->id != *recipient) continue;
        Json m = {{"t", "chat"}, {"text", text}, {"name", name}, {"role", "customer"}};
        if (id) m["id"] = *id;
        if (recipient) m["private"] = "you";
        s->sendControl(m);
    }
    changed();
}

void HostController::sendChatReaction(const std::string& id, const std::string& emoji, bool on) {
    const std::string name = chatName();
    for (auto& s : chatSessions()) s->sendControl({{"t", "chat-react"}, {"id", id}, {"emoji", emoji}, {"on", on}, {"name", name}});
}

void HostController::receiveChat(const std::string& text, const Json& to, const std::shared_ptr<ControlledSession>& session,
                                 const Json& message) {
    std::string name = technicianName(*session);
    std::string role = "technician";
    if (message.value("relayed", Json(false)) == Json(true) && session->mode == ControlledSession::Mode::call && session->groupAgreed) {
        if (auto given = message.find("name"); given != message.end() && given->is_string()) name = given->get<std::string>();
        if (name.empty()) name = session->technician.displayName();
        name = firstCharacters(name, kSenderNameCharacters);
        role = "participant";
    }
    std::optional<std::string> id;
    if (auto i = message.find("id"); i != message.end() && i->is_string() && text::isUuid(i->get<std::string>()))
        id = i->get<std::string>();
    std::optional<Json> preview;
    if (auto p = message.find("preview"); p != message.end() && p->is_object() && p->contains("url")) preview = *p;

    const bool toTechnicians = to == Json("technicians");
    std::vector<std::string> listed;
    const bool toList = to.is_array();
    if (toList)
        for (auto& entry : to)
            if (entry.is_string()) listed.push_back(entry.get<std::string>());
    const bool customerSees = !toTechnicians && (!toList || std::find(listed.begin(), listed.end(), "customer") != listed.end());
    if (customerSees) {
        chatLines.push_back({id, text, name, role, dispatch::wallNow(), std::nullopt, toList, preview});
        if (chatLines.size() > kKeptLines) chatLines.erase(chatLines.begin());
        ++chatUnread;
    }
    for (auto& s : chatSessions()) {
        if (s == session) continue;
        if (toList && std::find(listed.begin(), listed.end(), s->id) == listed.end()) continue;
        Json m = {{"t", "chat"}, {"text", text}, {"name", name}, {"role", "technician"}};
        if (toTechnicians) m["private"] = "technicians";
        else if (toList) m["private"] = "you";
        if (id) m["id"] = *id;
        if (preview) m["preview"] = *preview;
        s->sendControl(m);
    }
    if (customerSees) {
        if (services_.postNotification) services_.postNotification(text::newUuidText(), "Message from " + name, text, "chat");
        changed();
    }
}

void HostController::sendChatHistory(const std::shared_ptr<ControlledSession>& session) {
    bool othersConnected = std::any_of(sessions.begin(), sessions.end(), [&](auto& s) { return s != session && s->connected; });
    // After ten minutes without anybody the chat starts afresh.
    if (!othersConnected && sessionsEndedAt && dispatch::wallNow() - *sessionsEndedAt > 600s) {
        chatLines.clear();
        chatUnread = 0;
    }
    sessionsEndedAt.reset();
    std::vector<const ChatLine*> shared;
    for (auto& line : chatLines)
        if (!line.recipient && !line.privateLine) shared.push_back(&line);
    std::size_t from = shared.size() > kHistoryLines ? shared.size() - kHistoryLines : 0;
    for (std::size_t i = from; i < shared.size(); ++i)
        session->sendControl({{"t", "chat"}, {"text", shared[i]->text}, {"name", shared[i]->name}, {"role", shared[i]->role},
                              {"history", true}, {"time", secondsSince1970(shared[i]->time)}});
    sendChatPeople();
}

void HostController::sendChatPeople() {
    auto list = chatSessions();
    chatPeople.clear();
    for (auto& s : list) chatPeople.emplace_back(s->id, technicianName(*s));
    const std::string name = chatName();
    for (auto& receiver : list) {
        Json people = Json::array({Json{{"id", "customer"}, {"name", name}, {"role", "customer"}}});
        for (auto& s : list)
            if (s != receiver) people.push_back({{"id", s->id}, {"name", technicianName(*s)}, {"role", "technician"}});
        receiver->sendControl({{"t", "chat-people"}, {"people", people}});
    }
}

std::string HostController::chatTitle() const {
    std::vector<std::string> names;
    for (auto& s : sessions)
        if (s->noticeNow().state == ControlledSession::Notice::shown) names.push_back(s->technician.displayName());
    if (names.empty()) return "Chat";
    std::string joined = names[0];
    for (std::size_t i = 1; i < names.size(); ++i) joined += (i + 1 == names.size() ? (names.size() > 2 ? ", and " : " and ") : ", ") + names[i];
    return "Chat with " + joined;
}

}  // namespace kn
