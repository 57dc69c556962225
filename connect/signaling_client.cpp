#include "connect/signaling_client.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "connect/server_addresses.h"
#include "platform/log/log.h"
#include "platform/net/url_error.h"
#include "platform/system/system_info.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

constexpr auto kHelloTimeout = 15s;
constexpr auto kPollTimeout = 35s;
constexpr auto kSendTimeout = 15s;
constexpr auto kSleepTimeout = 15s;
constexpr auto kCheckinTimeout = 15s;
constexpr auto kDeclineTimeout = 15s;
constexpr auto kStatsTimeout = 15s;
constexpr auto kCloseTimeout = 5s;
constexpr auto kSendRetry = 500ms;
constexpr auto kRiderRelease = 25s;
constexpr auto kRiderReleaseAge = 24s;
constexpr auto kRiderPatience = 20s;
constexpr auto kRelayRepeat = 50s;

// Written by the host link on the main thread, read by the own transport's decision on any thread.
std::atomic<bool> ownShare{false};
SignalingClient* rideClientPointer = nullptr;
std::weak_ptr<int> rideClientLife;

Error kestrelonError(int status, std::string message) {
    Error e{"Kestrelon", status, std::move(message), status};
    return e;
}

bool isKestrelonCode(const Error& e, int code) { return e.domain == "Kestrelon" && e.code == code; }

// Lets a replaced session go on a later turn of the main queue, never inside one of its own callbacks.
void retire(std::shared_ptr<ServerSession> session) {
    if (session) dispatch::mainQueue().async([session = std::move(session)] {});
}

// A member without copying it (a peer's nested values may be large).
const Json& member(const Json& object, const char* key) {
    static const Json none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// What every request of the link does with its answer, before the action sees it.
Result<Json> handleAnswer(ServerReply reply) {
    auto& hooks = serverAnswerHooks();
    if (!reply) {
        if (hooks.transportFailed) hooks.transportFailed(reply.error());
        return std::unexpected(reply.error());
    }
    const auto& response = *reply;
    if (response.status == 426) {
        Json body = Json::parse(response.body, nullptr, false);
        if (body.is_object()) {
            if (auto it = body.find("update"); it != body.end() && hooks.readUpdateRequired) hooks.readUpdateRequired(*it);
            if (hooks.receiveNotices) hooks.receiveNotices(member(body, "notices"), member(body, "noticesAll"));
        }
        return std::unexpected(kestrelonError(426, "The server asks for a newer version."));
    }
    if (response.status == 200) {
        if (hooks.serverAnswered) hooks.serverAnswered();
        Json body = Json::parse(response.body, nullptr, false);
        if (body.is_object()) return body;
        return std::unexpected(kestrelonError(0, "The server's answer isn't a JSON object."));
    }
    return std::unexpected(kestrelonError(response.status, "The server answered HTTP " + std::to_string(response.status) + "."));
}

std::optional<bool> boolAt(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

net::HttpRequest jsonRequest(const std::string& url, std::string body, std::chrono::milliseconds timeout) {
    net::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.timeout = timeout;
    return request;
}

// A JSON text of the body, or none when it holds a value no JSON text can carry.
std::optional<std::string> serialise(const Json& body) {
    try {
        return body.dump();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::string firstPreferredLanguage() {
    for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (!value || !*value) continue;
        std::string lang(value);
        lang = lang.substr(0, lang.find(':'));
        lang = lang.substr(0, lang.find('.'));
        lang = lang.substr(0, lang.find('@'));
        if (lang.empty() || lang == "C" || lang == "POSIX") continue;
        std::replace(lang.begin(), lang.end(), '_', '-');
        return lang.substr(0, 35);
    }
    return {};
}

}  // namespace

ServerAnswerHooks& serverAnswerHooks() {
    static ServerAnswerHooks hooks;
    return hooks;
}

bool ownShareByServer() { return ownShare; }

// ---- life ----------------------------------------------------------------------------------------

SignalingClient::SignalingClient() : session_(makeURLSession()) {
    std::weak_ptr<int> token = life_;
    routeObserver_ = NotificationCenter::shared().observe("KestrelonGatewayRouteChanged", [this, token](const Json&) {
        if (alive(token)) gatewayRouteChanged();
    });
}

SignalingClient::~SignalingClient() {
    if (rideClientPointer == this) {
        rideClientPointer = nullptr;
        rideClientLife.reset();
    }
    // Riders are other parts' requests: they go alone rather than never answering their callers.
    life_.reset();
    releaseRiders(std::chrono::seconds(0));
}

// ---- requests ------------------------------------------------------------------------------------

std::shared_ptr<ServerTask> SignalingClient::postJSON(const Json& body, std::chrono::milliseconds timeout,
                                                      JsonCompletion completion) {
    auto url = apiURL();
    auto text = url ? serialise(body) : std::nullopt;
    if (!url || !text) {
        completion(std::unexpected(kestrelonError(0, url ? "The request couldn't be written." : "The server address isn't valid.")));
        return nullptr;
    }
    return session_->start(jsonRequest(*url, std::move(*text), timeout),
                           [completion = std::move(completion)](ServerReply reply) mutable {
                               completion(handleAnswer(std::move(reply)));
                           });
}

void SignalingClient::postJSONQuietly(const Json& body, std::chrono::milliseconds timeout) {
    postJSON(body, timeout, [](Result<Json>) {});
}

Json SignalingClient::encodeForRequest(std::vector<SignalMessage>& messages, const char* what) {
    Json list = Json::array();
    std::vector<SignalMessage> kept;
    kept.reserve(messages.size());
    for (auto& m : messages) {
        auto encoded = m.encode();
        if (!encoded) {
            log::write("signaling", std::string("a \"") + m.t + "\" message couldn't be encoded and is left out of the " +
                                        what + " (" + encoded.error().message + ")");
            continue;
        }
        list.push_back(std::move(*encoded));
        kept.push_back(std::move(m));
    }
    messages = std::move(kept);
    return list;
}

// ---- hello ---------------------------------------------------------------------------------------

Json SignalingClient::helloFacts() {
    auto& hooks = serverAnswerHooks();
    Json facts = Json::object();
    facts["platform"] = "linux";
    facts["version"] = KN_APP_VERSION;
    auto os = system::SystemInfo().osPrettyName();
    facts["os"] = os.empty() ? std::string("Linux") : os;
    if (hooks.brand)
        if (auto brand = hooks.brand()) facts["brand"] = *brand;
    if (auto lang = firstPreferredLanguage(); !lang.empty()) facts["lang"] = lang;
    facts["ui"] = "en";
    if (hooks.displaysSummary)
        if (auto displays = hooks.displaysSummary(); !displays.empty()) facts["displays"] = displays;
    return facts;
}

void SignalingClient::sendHello() {
    close(std::vector<SignalMessage>{}, std::move_only_function<void(bool)>{});
    if (role == "viewer") {
        if (auto warm = takeWarmSession()) {
            // The old session is kept until the next replacement, so that the close it carries finishes.
            retire(std::exchange(previousSession_, std::exchange(session_, std::move(warm))));
            log::write("signaling", "the connection opened ahead is used");
        }
    }
    Json body = {{"a", "hello"}, {"role", role}, {"app", helloFacts()}};
    if (hostID) body["id"] = *hostID;
    if (serverAnswerHooks().throughGateway && serverAnswerHooks().throughGateway()) body["gateway"] = true;
    if (hostToken) body["token"] = *hostToken;
    for (auto& [k, v] : helloExtras) body[k] = v;
    lastHelloExtras_ = helloExtras;

    auto generation = generation_;
    auto started = dispatch::now();
    std::weak_ptr<int> token = life_;
    postJSON(body, kHelloTimeout, [this, token, generation, started](Result<Json> answer) {
        if (alive(token)) helloAnswered(generation, started, std::move(answer));
    });
}

void SignalingClient::helloAnswered(std::uint64_t generation, dispatch::TimePoint started, Result<Json> answer) {
    if (generation != generation_) return;
    if (!answer || !answer->contains("cid") || !(*answer)["cid"].is_string() || !answer->contains("key") ||
        !(*answer)["key"].is_string()) {
        linkLost(generation);
        return;
    }
    const Json& a = *answer;
    cid_ = a["cid"].get<std::string>();
    key_ = a["key"].get<std::string>();
    isOpen_ = true;
    if (role == "viewer") {
        auto ms = std::chrono::duration<double, std::milli>(dispatch::now() - started).count();
        log::write("signaling", "hello answered in " + std::to_string(static_cast<long long>(ms + 0.5)) + " ms");
    }
    auto& hooks = serverAnswerHooks();
    readUpdateAndNotices(a);
    if (auto it = a.find("noticesBackup"); it != a.end() && hooks.takeBackupAddresses) hooks.takeBackupAddresses(*it);
    if (auto v = boolAt(a, "unattendedV1"); v && hooks.setUnattendedV1) hooks.setUnattendedV1(*v);
    if (auto it = a.find("releases"); it != a.end() && hooks.storeReleases) hooks.storeReleases(*it);
    readOwnTransport(a);
    std::weak_ptr<int> token = life_;
    if (onOpen) onOpen();
    if (!alive(token) || generation != generation_) return;
    deliverMessages(member(a, "msgs"));
    if (!alive(token) || generation != generation_) return;
    pollOnce(generation_, 0);
    sendQueued();
}

// The parts of hello and poll answers that every answer hands on.
void SignalingClient::readUpdateAndNotices(const Json& a) {
    auto& hooks = serverAnswerHooks();
    if (auto it = a.find("update"); it != a.end() && hooks.applyUpdate) hooks.applyUpdate(*it);
    auto notices = a.find("notices");
    auto all = a.find("noticesAll");
    if ((notices != a.end() || all != a.end()) && hooks.receiveNotices)
        hooks.receiveNotices(member(a, "notices"), member(a, "noticesAll"));
}

void SignalingClient::readOwnTransport(const Json& a) {
    auto& hooks = serverAnswerHooks();
    if (hooks.setOwnLinkServerOff) hooks.setOwnLinkServerOff(boolAt(a, "noOwnLink").value_or(false));
    if (role == "host") {
        bool on = boolAt(a, "ownOn").value_or(false);
        if (on != ownShare) {
            ownShare = on;
            log::line(std::string("Kestrelon: the server ") + (on ? "counts" : "no longer counts") +
                      " this computer among the new connection's share");
        }
    }
}

bool SignalingClient::deliverMessages(const Json& msgs) {
    if (!msgs.is_array()) return false;
    std::weak_ptr<int> token = life_;
    for (auto& element : msgs) {
        auto message = SignalMessage::decode(element);
        if (!message) continue;  // unreadable: as if it never came
        if (onMessage) onMessage(*message);
        if (!alive(token)) break;
    }
    return !msgs.empty();
}

// ---- poll ----------------------------------------------------------------------------------------

std::optional<std::int64_t> SignalingClient::addRelayAndHealth(Json& body) {
    if (relayStatus) {
        Json v = relayStatus->is_object() ? *relayStatus : Json();
        bool fresh = relayCarried_ && relayCarried_->value == v && dispatch::now() - relayCarried_->at <= kRelayRepeat;
        if (!fresh) {
            body["relay"] = v;
            relayCarried_ = RelayCarried{dispatch::now(), v};
            if (v.is_null()) relayStatus.reset();
        }
    }
    if (healthReport) {
        body["health"] = healthReport->value;
        return healthReport->n;
    }
    return std::nullopt;
}

void SignalingClient::pollOnce(std::uint64_t generation, int attempt) {
    if (generation != generation_ || asleep_ || !cid_ || !key_) return;
    pollRetry_.cancel();  // one poll at a time, whoever started it
    ++pollID_;
    Json body = {{"a", "poll"}, {"cid", *cid_}, {"key", *key_}};
    auto healthN = addRelayAndHealth(body);
    auto id = pollID_;
    std::weak_ptr<int> token = life_;
    pollTask_ = postJSON(body, kPollTimeout, [this, token, generation, id, healthN, attempt](Result<Json> answer) {
        if (alive(token)) pollAnswered(generation, id, healthN, attempt, std::move(answer));
    });
}

void SignalingClient::pollAnswered(std::uint64_t generation, std::uint64_t pollID, std::optional<std::int64_t> healthN,
                                   int attempt, Result<Json> answer) {
    if (generation != generation_ || pollID != pollID_) return;
    if (!answer) {
        if (isKestrelonCode(answer.error(), 410)) {
            linkLost(generation);
            return;
        }
        if (asleep_ && sleepAfterPoll_) {
            releaseRiders(0s);
            sendSleep();
            return;
        }
        std::weak_ptr<int> token = life_;
        auto wait = std::chrono::seconds(std::min(5, attempt + 1));
        pollRetry_ = dispatch::mainQueue().asyncAfter(wait, [this, token, generation, attempt] {
            if (alive(token)) pollOnce(generation, attempt + 1);
        });
        return;
    }
    if (healthN && healthReport && healthReport->n == *healthN) healthReport.reset();
    std::weak_ptr<int> token = life_;
    readUpdateAndNotices(*answer);
    readOwnTransport(*answer);
    bool brought = deliverMessages(member(*answer, "msgs"));
    if (!alive(token)) return;
    if (asleep_ && sleepAfterPoll_) {
        releaseRiders(0s);
        sendSleep();
        return;
    }
    nextRider(generation, pollID, brought);
}

// ---- riders --------------------------------------------------------------------------------------

void SignalingClient::nextRider(std::uint64_t generation, std::uint64_t pollID, bool afterPollWithMessages) {
    if (generation != generation_ || pollID != pollID_) {
        riding_ = false;
        return;
    }
    if (!riders_.empty() && (!afterPollWithMessages || dispatch::now() - riders_.front().since >= kRiderPatience)) {
        serveRider(generation, pollID);
        return;
    }
    riding_ = false;
    pollOnce(generation, 0);
}

void SignalingClient::serveRider(std::uint64_t generation, std::uint64_t pollID) {
    auto rider = std::move(riders_.front());
    riders_.erase(riders_.begin());
    riding_ = true;
    std::weak_ptr<int> token = life_;
    session_->start(std::move(rider.request), [this, token, generation, pollID,
                                              completion = std::move(rider.completion)](ServerReply reply) mutable {
        completion(reply);
        if (alive(token)) nextRider(generation, pollID, false);
    });
}

void SignalingClient::setRideClient(SignalingClient* client) {
    rideClientPointer = client;
    rideClientLife = client ? std::weak_ptr<int>(client->life_) : std::weak_ptr<int>();
}

SignalingClient* SignalingClient::rideClient() { return rideClientLife.expired() ? nullptr : rideClientPointer; }

void SignalingClient::ride(net::HttpRequest request, std::string key, RideKind kind, RiderCompletion completion) {
    auto route = [request = std::move(request), key = std::move(key), kind, completion = std::move(completion)]() mutable {
        auto* client = rideClient();
        bool busy = client && client->isOpen_ && !client->asleep_ &&
                    (client->riding_ || (client->pollTask_ && client->pollTask_->isRunning()));
        if (busy) {
            client->queueRider(std::move(request), std::move(key), kind, std::move(completion));
            return;
        }
        sharedServerSession().start(std::move(request),
                                    [completion = std::move(completion)](ServerReply reply) mutable { completion(reply); });
    };
    if (dispatch::mainQueue().isCurrent()) route();
    else dispatch::mainQueue().async(std::move(route));
}

void SignalingClient::queueRider(net::HttpRequest request, std::string key, RideKind kind, RiderCompletion completion) {
    // Only a reading request may stand in for a waiting reading request: the later read answers both.
    // A request that writes is never dropped for another one, nor does it drop one.
    if (kind == RideKind::reading) {
        for (auto& rider : riders_) {
            if (rider.key != key || rider.kind != RideKind::reading) continue;
            rider.request = std::move(request);
            rider.completion = [first = std::move(rider.completion), second = std::move(completion)](const ServerReply& reply) mutable {
                first(reply);
                second(reply);
            };
            return;
        }
    }
    riders_.push_back(Rider{std::move(key), std::move(request), dispatch::now(), std::move(completion), kind});
    std::weak_ptr<int> token = life_;
    dispatch::mainQueue().asyncAfter(kRiderRelease, [this, token] {
        if (alive(token)) releaseRiders(kRiderReleaseAge);
    });
}

void SignalingClient::releaseRiders(std::chrono::seconds age) {
    if (age != 0s && riding_) return;
    if (age == 0s) riding_ = false;
    auto now = dispatch::now();
    std::vector<Rider> going;
    std::erase_if(riders_, [&](Rider& r) {
        if (now - r.since < age) return false;
        going.push_back(std::move(r));
        return true;
    });
    for (auto& r : going)
        sharedServerSession().start(std::move(r.request),
                                    [completion = std::move(r.completion)](ServerReply reply) mutable { completion(reply); });
}

// ---- send ----------------------------------------------------------------------------------------

void SignalingClient::send(SignalMessage message) {
    queue_.push_back(std::move(message));
    sendQueued();
}

void SignalingClient::sendQueued() {
    if (sending_ || queue_.empty() || !cid_ || !key_) return;
    std::vector<SignalMessage> batch = std::move(queue_);
    queue_.clear();
    Json msgs = encodeForRequest(batch, "batch");
    if (batch.empty()) return;
    sending_ = true;
    inFlight_ = batch;
    auto seq = ++sendSeq_;
    auto generation = generation_;
    std::weak_ptr<int> token = life_;
    Json body = {{"a", "send"}, {"cid", *cid_}, {"key", *key_}, {"msgs", std::move(msgs)}};
    postJSON(body, kSendTimeout, [this, token, generation, seq, batch = std::move(batch)](Result<Json> answer) mutable {
        if (alive(token)) sendAnswered(generation, seq, std::move(batch), std::move(answer));
    });
}

void SignalingClient::sendAnswered(std::uint64_t generation, std::uint64_t sendSeq, std::vector<SignalMessage> batch,
                                   Result<Json> answer) {
    // A batch whose link ended is dropped; one whose send was taken back (session renewal) is already queued.
    if (generation != generation_ || sendSeq != sendSeq_ || !sending_) return;
    sending_ = false;
    inFlight_.clear();
    if (!answer) {
        const Error& e = answer.error();
        bool refused = e.domain == "Kestrelon" && e.code >= 400 && e.code < 500 && e.code != 408 && e.code != 429 && e.code != 410;
        if (refused) {
            log::write("signaling", "the server refused " + std::to_string(batch.size()) + " message(s) with HTTP " +
                                        std::to_string(e.code) + "; they are dropped");
            sendQueued();
            return;
        }
        queue_.insert(queue_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
        if (isKestrelonCode(e, 410)) {
            linkLost(generation);
            return;
        }
        std::weak_ptr<int> token = life_;
        dispatch::mainQueue().asyncAfter(kSendRetry, [this, token, generation] {
            if (alive(token) && generation == generation_) sendQueued();
        });
        return;
    }
    std::weak_ptr<int> token = life_;
    if (onSent) onSent(batch);
    if (alive(token)) sendQueued();
}

// ---- sleep ---------------------------------------------------------------------------------------

void SignalingClient::goToSleep() {
    if (!isOpen_ || asleep_) return;
    asleep_ = true;
    if (!pollTask_ || !pollTask_->isRunning()) {
        // Riders waiting for a poll would wait for one that never comes.
        releaseRiders(0s);
        sendSleep();
    } else {
        sleepAfterPoll_ = true;
    }
}

void SignalingClient::sendSleep() {
    sleepAfterPoll_ = false;
    if (!isOpen_ || !asleep_ || !cid_ || !key_) return;
    std::weak_ptr<int> token = life_;
    auto generation = generation_;
    postJSON({{"a", "sleep"}, {"cid", *cid_}, {"key", *key_}}, kSleepTimeout, [this, token, generation](Result<Json> answer) {
        if (!alive(token)) return;
        if (!answer) {
            log::write("signaling", "sleep not taken (" + answer.error().message + ")");
            return;
        }
        if (generation == generation_) deliverMessages(member(*answer, "msgs"));
    });
}

void SignalingClient::checkin() {
    if (!isOpen_ || !asleep_ || !cid_ || !key_) return;
    Json body = {{"a", "checkin"}, {"cid", *cid_}, {"key", *key_}};
    auto healthN = addRelayAndHealth(body);
    auto generation = generation_;
    std::weak_ptr<int> token = life_;
    postJSON(body, kCheckinTimeout, [this, token, generation, healthN](Result<Json> answer) {
        if (!alive(token) || generation != generation_) return;
        if (!answer) {
            if (isKestrelonCode(answer.error(), 410)) linkLost(generation);
            return;
        }
        if (healthN && healthReport && healthReport->n == *healthN) healthReport.reset();
        deliverMessages(member(*answer, "msgs"));
    });
}

void SignalingClient::wake() {
    if (!isOpen_ || !asleep_) return;
    asleep_ = false;
    if (sleepAfterPoll_) {
        sleepAfterPoll_ = false;  // the running poll simply goes on
        return;
    }
    pollOnce(generation_, 0);
}

// ---- close and loss --------------------------------------------------------------------------------

void SignalingClient::resetLink(bool emptyQueue) {
    ++generation_;
    isOpen_ = false;
    asleep_ = false;
    sleepAfterPoll_ = false;
    cid_.reset();
    key_.reset();
    sending_ = false;
    inFlight_.clear();
    pollRetry_.cancel();
    if (emptyQueue) queue_.clear();
    releaseRiders(0s);
}

void SignalingClient::close(std::vector<SignalMessage> finals, std::move_only_function<void(bool)> completion) {
    if (cid_ && key_ && isOpen_) {
        std::vector<SignalMessage> all = queue_;
        all.insert(all.end(), std::make_move_iterator(finals.begin()), std::make_move_iterator(finals.end()));
        Json body = {{"a", "close"}, {"cid", *cid_}, {"key", *key_}, {"msgs", encodeForRequest(all, "close")}};
        // The owner often lets the link go right after closing it; the session that carries the last
        // messages lives on until the server answered them.
        postJSON(body, kCloseTimeout, [session = session_, completion = std::move(completion)](Result<Json> answer) mutable {
            retire(std::move(session));
            if (completion) completion(answer.has_value());
        });
    } else if (completion) {
        completion(false);
    }
    resetLink(true);
}

void SignalingClient::close(std::vector<SignalMessage> finals, std::move_only_function<void()> completion) {
    close(std::move(finals), [completion = std::move(completion)](bool) mutable {
        if (completion) completion();
    });
}

void SignalingClient::linkLost(std::uint64_t generation) {
    if (generation != generation_) return;
    resetLink(false);
    if (onClose) onClose();
}

void SignalingClient::disconnect() {
    resetLink(false);
    if (onClose) onClose();
}

void SignalingClient::renewSession() {
    auto old = std::exchange(session_, makeURLSession());
    // A send that the old session carried goes back to the head of the queue now, before anything
    // queued since, so that the fresh send keeps the order of the send calls.
    if (sending_) {
        queue_.insert(queue_.begin(), std::make_move_iterator(inFlight_.begin()), std::make_move_iterator(inFlight_.end()));
        inFlight_.clear();
        ++sendSeq_;
    }
    old->invalidateAndCancel();
    retire(std::move(old));
    if (isOpen_) {
        sending_ = false;
        pollOnce(generation_, 0);
        sendQueued();
    }
}

void SignalingClient::gatewayRouteChanged() {
    if (onRouteChange) {
        auto old = std::exchange(session_, makeURLSession());
        old->invalidateAndCancel();
        retire(std::move(old));
        onRouteChange();
        return;
    }
    renewSession();
}

// ---- one-shot actions ------------------------------------------------------------------------------

void SignalingClient::decline(const std::string& sid) {
    Json body = {{"a", "decline"}, {"sid", sid}};
    if (cid_ && key_) {
        body["cid"] = *cid_;
        body["key"] = *key_;
    } else if (hostID && hostToken) {
        body["id"] = *hostID;
        body["token"] = *hostToken;
    } else {
        return;
    }
    postJSONQuietly(body, kDeclineTimeout);
}

void SignalingClient::sendCallStats(const std::map<std::string, std::int64_t>& counts) {
    if (!isOpen_ || !cid_ || !key_) return;
    postJSONQuietly({{"a", "call_stats"}, {"cid", *cid_}, {"key", *key_}, {"counts", counts}}, kStatsTimeout);
}

void SignalingClient::sendFeatureStats(const Json& days, std::move_only_function<void(bool)> completion) {
    if (!isOpen_ || !cid_ || !key_) {
        completion(false);
        return;
    }
    postJSON({{"a", "feature_stats"}, {"cid", *cid_}, {"key", *key_}, {"days", days}}, kStatsTimeout,
             [completion = std::move(completion)](Result<Json> answer) mutable { completion(answer.has_value()); });
}

void SignalingClient::status(std::vector<std::string> ids, std::chrono::milliseconds timeout,
                             std::move_only_function<void(bool)> completion) {
    auto url = apiURL();
    if (!url) {
        completion(false);
        return;
    }
    auto text = serialise(Json{{"a", "status"}, {"ids", ids}});
    if (!text) {
        completion(false);
        return;
    }
    sharedServerSession().start(jsonRequest(*url, std::move(*text), timeout),
                                [completion = std::move(completion)](ServerReply reply) mutable {
                                    // Any HTTP answer, whatever its status, says the server is there.
                                    completion(reply.has_value());
                                });
}

}  // namespace kn
