#pragma once
// Help requests as the main window shows them: the customer's own request to its IT support (`HelpAsk`)
// and the technicians' queue of such requests (`HelpQueue`). The stores that talk to the server sit
// behind these two interfaces; the sentences the views show are worked out here.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kn {

// The customer's side: one open request at a time.
class HelpAsk {
public:
    enum class Status { waiting, taken, done, cancelled, declined };
    struct Request {
        std::string id;
        Status status = Status::waiting;
        std::optional<int> position;         // place in the queue, 1 = next
        std::optional<std::string> technician;
        std::optional<std::string> reply;
        std::optional<std::string> repliedBy;
    };
    virtual ~HelpAsk() = default;

    bool available = false;  // this computer may ask its IT support for help
    std::string team;        // the IT support team's name, or empty
    std::optional<Request> request;
    std::optional<std::string> problem;
    bool sending = false;
    std::function<void()> onChange;  // after each change of the fields above

    virtual void ask(const std::string& message) = 0;
    virtual void cancel() = 0;
    // The person saw the declined request: it is forgotten.
    virtual void statusChanged() = 0;
};

// The status sentence of a request; an empty team reads "your IT support".
std::string helpStatusText(const HelpAsk::Request& request, std::string_view team);
// The heading over the technician's reply.
std::string helpReplyHeading(const HelpAsk::Request& request, std::string_view team);
// The card's idle line.
std::string helpIdleLine(std::string_view team);

// The technicians' side: every request of the team's queue.
class HelpQueue {
public:
    using Clock = std::chrono::system_clock;
    struct Item {
        std::string id, hostID, user, computer, message;
        Clock::time_point created;
        std::optional<std::string> takenBy;
        std::optional<Clock::time_point> takenAt;
        std::optional<std::string> reply;
        std::optional<std::string> replyBy;
        bool replyByMe = false;
    };
    virtual ~HelpQueue() = default;

    std::vector<Item> items;
    std::optional<std::string> taking;  // the id of the request being taken
    std::optional<std::string> problem;
    std::optional<bool> alertsStay;     // the program's notifications stay on screen; none: not known
    std::function<void()> onChange;

    // Takes the request and connects to the customer's computer.
    virtual void take(const Item& item) = 0;
    // Replies to or declines a request; the completion gets an error text or none.
    virtual void answer(const Item& item, const std::string& text, bool decline,
                        std::function<void(std::optional<std::string> error)> completion) = 0;
    // The system's notification settings for the program.
    std::function<void()> openNotificationSettings;
};

std::string helpWaitingTitle(int untaken);
std::string helpWho(const HelpQueue::Item& item);
// "Taken by … <relative time>" or "Asked <relative time>".
std::string helpTimeLine(const HelpQueue::Item& item, HelpQueue::Clock::time_point now);
std::optional<std::string> helpReplyLine(const HelpQueue::Item& item);
// A time before now told in full words ("5 minutes ago", "yesterday").
std::string relativeTimeText(HelpQueue::Clock::time_point when, HelpQueue::Clock::time_point now);
const std::vector<std::string>& helpReadyReplies();
const std::vector<std::string>& helpReadyDeclines();
// What an answer sends: white space and line breaks trimmed, at most 500 characters.
std::string helpAnswerText(std::string_view text);
// Whether the answer sheet's send button may be pressed.
bool helpAnswerSendable(std::string_view text, bool decline, bool sending);

}  // namespace kn
