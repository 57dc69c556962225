#include "app/mainwindow/help_requests.h"

#include "platform/text/text.h"

namespace kn {

namespace {

std::string teamOrDefault(std::string_view team) {
    return team.empty() ? std::string("your IT support") : std::string(team);
}

bool isSpaceOrBreak(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpaceOrBreak(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isSpaceOrBreak(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string helpStatusText(const HelpAsk::Request& request, std::string_view team) {
    switch (request.status) {
    case HelpAsk::Status::taken: {
        std::string who = request.technician && !request.technician->empty() ? *request.technician
                                                                               : teamOrDefault(team);
        return who + " is connecting – accept the request when it appears.";
    }
    case HelpAsk::Status::declined:
        if (request.repliedBy && !request.repliedBy->empty()) return *request.repliedBy + " closed your request.";
        if (team.empty()) return "Your request was closed.";
        return std::string(team) + " closed your request.";
    default:
        break;
    }
    std::string name = teamOrDefault(team);
    if (!request.position) return "Waiting for " + name + "…";
    if (*request.position <= 1) return "You're next – " + name + " has been told.";
    return "Waiting for " + name + " – " + std::to_string(*request.position - 1) + " ahead of you.";
}

std::string helpReplyHeading(const HelpAsk::Request& request, std::string_view team) {
    if (request.repliedBy && !request.repliedBy->empty()) return "Message from " + *request.repliedBy;
    if (team.empty()) return "Message from your IT support";
    return "Message from " + std::string(team);
}

std::string helpIdleLine(std::string_view team) {
    if (team.empty()) return "Need help? Your IT support can connect to this computer.";
    return "Need help? " + std::string(team) + " can connect to this computer.";
}

std::string helpWaitingTitle(int untaken) {
    if (untaken <= 0) return "Help requests";
    if (untaken == 1) return "1 customer is waiting for help";
    return std::to_string(untaken) + " customers are waiting for help";
}

std::string helpWho(const HelpQueue::Item& item) {
    if (!item.computer.empty() && !item.user.empty()) return item.computer + " – " + item.user;
    return item.computer.empty() ? item.user : item.computer;
}

std::string relativeTimeText(HelpQueue::Clock::time_point when, HelpQueue::Clock::time_point now) {
    using namespace std::chrono;
    auto ago = duration_cast<seconds>(now - when).count();
    bool future = ago < 0;
    long long s = future ? -ago : ago;
    struct Unit {
        long long seconds;
        const char* name;
    };
    static const Unit units[] = {{31536000, "year"}, {2592000, "month"}, {604800, "week"},
                                 {86400, "day"},     {3600, "hour"},     {60, "minute"}};
    long long count = s;
    const char* name = "second";
    for (const Unit& unit : units) {
        if (s >= unit.seconds) {
            count = s / unit.seconds;
            name = unit.name;
            break;
        }
    }
    if (!future && count == 1 && std::string_view(name) == "day") return "yesterday";
    if (future && count == 1 && std::string_view(name) == "day") return "tomorrow";
    std::string amount = std::to_string(count) + " " + name + (count == 1 ? "" : "s");
    return future ? "in " + amount : amount + " ago";
}

std::string helpTimeLine(const HelpQueue::Item& item, HelpQueue::Clock::time_point now) {
    if (item.takenBy) return "Taken by " + *item.takenBy + " " + relativeTimeText(item.takenAt.value_or(now), now);
    return "Asked " + relativeTimeText(item.created, now);
}

std::optional<std::string> helpReplyLine(const HelpQueue::Item& item) {
    if (!item.reply) return std::nullopt;
    if (item.replyByMe) return "Your message: " + *item.reply;
    if (item.replyBy && !item.replyBy->empty()) return "Message from " + *item.replyBy + ": " + *item.reply;
    return "Message: " + *item.reply;
}

const std::vector<std::string>& helpReadyReplies() {
    static const std::vector<std::string> texts = {"I'll call you within an hour.",
                                                   "I'll connect to your computer in a few minutes.",
                                                   "I'll get back to you later today."};
    return texts;
}

const std::vector<std::string>& helpReadyDeclines() {
    static const std::vector<std::string> texts = {"Please call us instead.",
                                                   "This has been solved – no need to connect.",
                                                   "Please ask again when you're at your computer."};
    return texts;
}

std::string helpAnswerText(std::string_view text) { return text::prefixCharacters(trimmed(text), 500); }

bool helpAnswerSendable(std::string_view text, bool decline, bool sending) {
    if (sending) return false;
    return decline || !trimmed(text).empty();
}

}  // namespace kn
