#pragma once
// The server link: every process keeps in touch with the server through a SignalingClient (the host
// controller holds one with role "host", every technician-side session one with role "viewer").
//
// Every call is a POST of one JSON object to apiURL() whose "a" names the action. "hello" opens the
// link and gives a client id and key; from then on one long "poll" stays outstanding, own messages go
// out in "send" batches, the link can "sleep" and "checkin", and "close" ends it. Other HTTP requests
// may ride on the link's session between two polls (ride()).
//
// Threads: a client is made and used on the main thread; every answer and timer comes back there.
//
// Staleness: `generation` goes up whenever the link ends, so answers and timers of an older link do
// nothing; within a link, only the latest poll's answer counts (`pollID`).
//
// Failures:
// - hello: any failure ends the link (onClose); the owner reopens.
// - poll: HTTP 410 ends the link (onClose, once); anything else polls again after 1, 2, 3, 4, 5, 5 ... s.
// - send: a transport error, a server error, 408 or 429 puts the batch back at the head of the queue and
//   sends again 0.5 s later while the link lasts; 410 puts it back and ends the link; any other refusal
//   (4xx) drops that batch with a log line, so one message the server will never take does not block
//   every later one. A message that cannot be encoded is left out with a log line and is not reported to
//   onSent.
// - check-in: 410 ends the link; others are dropped. sleep: logged. close, decline, call_stats: ignored.
// - HTTP 426 on any request: the "update" demand and notices are read from the body, and the request
//   counts as failed with code 426.
// Errors built here have the domain "Kestrelon" and the HTTP status as code (0 without one); transport
// errors pass through unchanged.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connect/server_session.h"
#include "connect/signal_message.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notification_center.h"

namespace kn {

// What the neighbours of the link do with server answers. The application fills these at start-up;
// an empty slot hands nothing on. Main thread.
struct ServerAnswerHooks {
    std::function<void(const Json& update)> applyUpdate;         // "update" of hello and poll answers
    std::function<void(const Json& update)> readUpdateRequired;  // "update" of an HTTP 426 body
    // "notices" and "noticesAll" (either may be null when missing).
    std::function<void(const Json& notices, const Json& noticesAll)> receiveNotices;
    std::function<void(const Json& addresses)> takeBackupAddresses;  // "noticesBackup" of hello
    std::function<void(bool)> setUnattendedV1;                        // "unattendedV1" of hello
    std::function<void(const Json& releases)> storeReleases;          // "releases" of hello
    std::function<void(bool off)> setOwnLinkServerOff;               // "noOwnLink" of every answer
    std::function<void()> serverAnswered;                             // every HTTP 200
    std::function<void(const Error&)> transportFailed;                // every transport error
    std::function<bool()> throughGateway;                             // hello's "gateway"
    std::function<std::optional<std::string>()> brand;                // hello facts' "brand"
    std::function<std::string()> displaysSummary;                     // hello facts' "displays"
};
ServerAnswerHooks& serverAnswerHooks();

// Set from "ownOn" of hello and poll answers on the host link; read by the own transport.
bool ownShareByServer();

// The protocol of a server link (this client and the LAN link).
class SignalingTransport {
public:
    virtual ~SignalingTransport() = default;
    std::function<void()> onOpen;
    std::function<void(const SignalMessage&)> onMessage;
    std::function<void()> onClose;
    virtual bool isOpen() const = 0;
    virtual void open() = 0;
    virtual void send(SignalMessage message) = 0;
    virtual void close(std::vector<SignalMessage> finals, std::move_only_function<void()> completion) = 0;
    virtual void renewSession() = 0;
};

// A riding request's answer goes to every completion that waits for it, so they take it by reference.
using RiderCompletion = std::move_only_function<void(const ServerReply&)>;

// Whether a riding request only reads: only then may a later request with the same key take its place.
enum class RideKind { reading, writing };

class SignalingClient final : public SignalingTransport {
public:
    struct Rider {
        std::string key;
        net::HttpRequest request;
        dispatch::TimePoint since;
        RiderCompletion completion;
        RideKind kind = RideKind::writing;
    };
    struct HealthReport {
        std::int64_t n = 0;
        Json value;
    };
    struct RelayCarried {
        dispatch::TimePoint at;
        Json value;
    };
    using JsonCompletion = std::move_only_function<void(Result<Json>)>;

    SignalingClient();
    ~SignalingClient() override;
    SignalingClient(const SignalingClient&) = delete;
    SignalingClient& operator=(const SignalingClient&) = delete;

    // Owner's settings.
    std::string role = "viewer";
    std::optional<std::string> hostID;
    std::optional<std::string> hostToken;
    std::map<std::string, Json> helloExtras;
    std::optional<HealthReport> healthReport;
    std::int64_t healthReports = 0;
    std::optional<Json> relayStatus;
    std::function<void(const std::vector<SignalMessage>&)> onSent;
    std::function<void()> onRouteChange;

    // State, read only.
    bool isOpen() const override { return isOpen_; }
    bool asleep() const { return asleep_; }
    bool sending() const { return sending_; }
    bool riding() const { return riding_; }
    const std::optional<std::string>& cid() const { return cid_; }
    const std::optional<std::string>& key() const { return key_; }
    std::uint64_t generation() const { return generation_; }
    std::uint64_t pollID() const { return pollID_; }
    const std::vector<SignalMessage>& queue() const { return queue_; }
    const std::vector<Rider>& riders() const { return riders_; }
    const std::map<std::string, Json>& lastHelloExtras() const { return lastHelloExtras_; }
    const std::optional<RelayCarried>& relayCarried() const { return relayCarried_; }
    ServerSession& session() { return *session_; }

    // The link.
    void open() override { sendHello(); }
    void sendHello();
    void send(SignalMessage message) override;
    void sendQueued();
    void pollOnce(std::uint64_t generation, int attempt);
    // Posts "close" with the queued and the final messages (when open), then resets the link; the
    // completion gets true when the server answered 200 with an object. onClose is not called.
    void close(std::vector<SignalMessage> finals, std::move_only_function<void(bool)> completion);
    void close(std::vector<SignalMessage> finals, std::move_only_function<void()> completion) override;
    void disconnect();
    void renewSession() override;
    void gatewayRouteChanged();

    // Sleep and wake. The owner decides when; the client carries it out.
    void goToSleep();
    void checkin();
    void wake();

    // One-shot actions.
    void decline(const std::string& sid);
    void sendCallStats(const std::map<std::string, std::int64_t>& counts);
    void sendFeatureStats(const Json& days, std::move_only_function<void(bool)> completion);
    // Posts {"a":"status","ids":ids} on the shared session; true when any HTTP answer came back.
    static void status(std::vector<std::string> ids, std::chrono::milliseconds timeout,
                       std::move_only_function<void(bool)> completion);

    // The one request path of the link: nullptr (and the completion run at once with a code-0 error)
    // when the API address or the body cannot be made.
    std::shared_ptr<ServerTask> postJSON(const Json& body, std::chrono::milliseconds timeout, JsonCompletion completion);
    void postJSONQuietly(const Json& body, std::chrono::milliseconds timeout);

    // Riding requests. rideClient is the host controller's link.
    static void setRideClient(SignalingClient* client);
    static SignalingClient* rideClient();
    static void ride(net::HttpRequest request, std::string key, RideKind kind, RiderCompletion completion);
    void queueRider(net::HttpRequest request, std::string key, RideKind kind, RiderCompletion completion);
    void releaseRiders(std::chrono::seconds age);

    // Adds "relay" and "health" to a poll or check-in body; gives the health report's n when it carried one.
    std::optional<std::int64_t> addRelayAndHealth(Json& body);

    // The "app" object of hello.
    static Json helloFacts();
    // A new session for a link (the factory tests replace through setServerSessionFactory).
    static std::shared_ptr<ServerSession> makeURLSession() { return makeServerSession(); }

private:
    void helloAnswered(std::uint64_t generation, dispatch::TimePoint started, Result<Json> answer);
    void pollAnswered(std::uint64_t generation, std::uint64_t pollID, std::optional<std::int64_t> healthN, int attempt,
                      Result<Json> answer);
    void sendAnswered(std::uint64_t generation, std::uint64_t sendSeq, std::vector<SignalMessage> batch, Result<Json> answer);
    void nextRider(std::uint64_t generation, std::uint64_t pollID, bool afterPollWithMessages);
    void serveRider(std::uint64_t generation, std::uint64_t pollID);
    void sendSleep();
    void linkLost(std::uint64_t generation);
    void resetLink(bool emptyQueue);
    void readUpdateAndNotices(const Json& answer);
    void readOwnTransport(const Json& answer);
    bool deliverMessages(const Json& msgs);
    Json encodeForRequest(std::vector<SignalMessage>& messages, const char* what);
    // Static: callbacks ask it before they touch a client that may be gone.
    static bool alive(const std::weak_ptr<int>& token) { return !token.expired(); }

    std::shared_ptr<int> life_ = std::make_shared<int>(0);
    std::shared_ptr<ServerSession> session_;
    std::shared_ptr<ServerSession> previousSession_;  // replaced by a warm one; finishing its requests
    NotificationCenter::Observation routeObserver_;
    std::optional<std::string> cid_;
    std::optional<std::string> key_;
    std::shared_ptr<ServerTask> pollTask_;
    dispatch::WorkItem pollRetry_;
    std::uint64_t pollID_ = 0;
    std::uint64_t generation_ = 0;
    std::vector<SignalMessage> queue_;
    std::vector<SignalMessage> inFlight_;  // the batch of the running send
    std::uint64_t sendSeq_ = 0;
    bool sending_ = false;
    bool isOpen_ = false;
    bool asleep_ = false;
    bool sleepAfterPoll_ = false;
    std::map<std::string, Json> lastHelloExtras_;
    std::optional<RelayCarried> relayCarried_;
    std::vector<Rider> riders_;
    bool riding_ = false;
};

// Computer IDs as shown: one blank after every third character ("123456789" -> "123 456 789").
std::string groupedID(std::string_view text);

// Up to three names: the locale's list ("A, B and C") when total equals the number taken, else joined
// with ", " and followed by "%@ and %lld more" when total is larger.
std::string namesSummary(const std::vector<std::string>& names, std::int64_t total);

// The call-statistics tally: counts added up for 30 s, then handed to the sender (the host's link).
void countCallStat(const std::string& name, std::int64_t n);
void setCallStatsSender(std::function<void(const std::map<std::string, std::int64_t>&)> sender);

}  // namespace kn
