// The session manager's group calls (starting them, adding people, keeping them until they are over,
// moved invites, meetings, taking a call over as hub) and the hand-overs between sessions: the voices
// between a call and a screen session, a taken call that becomes a group call, and the calls handed
// to their successors before sleep and quit.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "account/account_api.h"
#include "platform/crypto/base64.h"
#include "platform/log/log.h"
#include "connect/session/session_manager.h"

namespace kn {

namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;

bool live(const ViewerController& v) { return v.session.phase.kind != Kind::ended; }

std::optional<AddressBookEntry> entryFor(const std::shared_ptr<SessionAddressBook>& book, const std::string& id) {
    if (!book) return std::nullopt;
    for (const auto& e : book->entries())
        if (e.remoteID == id) return e;
    return std::nullopt;
}

// Makes a wait end exactly once: the first of the confirmation and the time-out.
struct Once {
    bool done = false;
    std::function<void()> leave;
    void operator()() {
        if (done) return;
        done = true;
        if (leave) leave();
    }
};

// A group of waits: the completion runs on the main queue when the last one left.
struct WaitGroup {
    int waiting = 0;
    std::function<void()> completion;
    void enter() { ++waiting; }
    void leave() {
        if (--waiting == 0 && completion) dispatch::mainQueue().async(std::exchange(completion, nullptr));
    }
};

}  // namespace

namespace {

std::string planText(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> planOptionalText(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool planFlag(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::int64_t> planInteger(const Json& object, const char* key, std::int64_t low, std::int64_t high) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    double d = it->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return static_cast<std::int64_t>(std::clamp(std::trunc(d), double(low), double(high)));
}

}  // namespace

CallHubPlan callHubPlanFrom(const Json& message) {
    CallHubPlan plan;
    if (!message.is_object()) return plan;
    plan.epoch = static_cast<int>(planInteger(message, "epoch", 0, 1'000'000).value_or(0));
    plan.video = planFlag(message, "video");
    plan.owner = planText(message, "owner");
    plan.call = planText(message, "call");
    plan.steady = planFlag(message, "steady");
    plan.waitingRoom = planFlag(message, "waitingRoom");
    plan.hub = planText(message, "hub");
    if (auto most = planInteger(message, "most", 2, ManagedGroupCall::kMostPeople)) plan.most = static_cast<int>(*most);
    if (auto polls = message.find("polls"); polls != message.end() && (polls->is_object() || polls->is_array())) plan.polls = *polls;
    if (auto people = message.find("people"); people != message.end() && people->is_array())
        for (const auto& p : *people) {
            if (!p.is_object() || planText(p, "id").empty()) continue;
            plan.people.push_back({planText(p, "id"), planText(p, "pass"), planText(p, "name"), planFlag(p, "guest"),
                                   planFlag(p, "cohost"), planFlag(p, "backup"), planOptionalText(p, "lan"),
                                   planOptionalText(p, "key")});
        }
    if (auto invites = message.find("invites"); invites != message.end() && invites->is_array())
        for (const auto& i : *invites) {
            if (!i.is_object() || planText(i, "token").empty()) continue;
            GroupInvite invite;
            invite.code = planText(i, "code");
            // Seconds past 2^33 (the year 2242) would overflow the clock's nanoseconds.
            invite.expires = dispatch::WallTime(std::chrono::seconds(planInteger(i, "until", 0, 1LL << 33).value_or(0)));
            invite.secret = planText(i, "secret");
            invite.origin = planText(i, "origin");
            plan.invites[planText(i, "token")] = std::move(invite);
        }
    return plan;
}

std::shared_ptr<ManagedGroupCall> groupCallForInvite(const std::vector<std::shared_ptr<ManagedGroupCall>>& calls,
                                                     const std::string& code) {
    const auto now = dispatch::wallNow();
    for (const auto& call : calls) {
        if (!call || call->isOver) continue;
        auto it = call->invites.find(code);
        if (it != call->invites.end() && it->second.expires > now) return call;
    }
    return nullptr;
}

// ---- Group calls ----

void SessionManager::connectToGroup(ConnectRequestArgs request, const std::shared_ptr<ManagedGroupCall>& call) {
    request.call = true;
    request.group = true;
    joiningCall_ = call;
    connect(std::move(request));
    joiningCall_.reset();  // a request that made no session leaves no call behind
}

TechnicianProfile SessionManager::profileForCall(const std::optional<AddressBookEntry>& entry,
                                                 const ManagedGroupCall& call) const {
    if (entry && services_.profile) return services_.profile(entry->profileID);
    auto legs = call.legs();
    if (!legs.empty() && legs.front()) return legs.front()->session.profile;
    return defaultProfile();
}

void SessionManager::startGroupCall(const std::vector<AddressBookEntry>& computers, bool video) {
    std::vector<AddressBookEntry> chosen;
    for (const auto& c : computers) {
        bool inCall = std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) {
            auto v = w->viewer();
            if (!v || v->remoteID() != c.remoteID || v->mode() != ViewerController::Mode::call || !live(*v)) return false;
            auto* t = trackedFor(*v);
            return !t || t->monitorOf.expired();
        });
        if (!inCall) chosen.push_back(c);
    }
    if (chosen.size() > static_cast<std::size_t>(kMostCalled)) chosen.resize(kMostCalled);
    if (chosen.empty() || !services_.makeGroupCall) return;
    auto call = services_.makeGroupCall();
    if (!call) return;
    keepGroupCall(call);
    call->startsWithVideo = video;
    if (video) call->videoCall = true;
    log::line(fmt::format("Kestrelon group call: calling {} computers{}", chosen.size(), video ? " (video)" : ""));
    const auto& first = chosen.front();
    ConnectRequestArgs request;
    request.id = first.remoteID;
    request.profile = profileForCall(first, *call);
    request.accessKey = services_.entryPassword ? services_.entryPassword(first) : std::nullopt;
    request.call = true;
    request.group = true;
    connectToGroup(std::move(request), call);
    for (std::size_t i = 1; i < chosen.size(); ++i) callComputer(call, chosen[i].remoteID, std::nullopt);
}

void SessionManager::callComputer(const std::shared_ptr<ManagedGroupCall>& call, const std::string& id,
                                  const std::optional<std::string>& resumeToken) {
    if (!call) return;
    auto legs = call->legs();
    std::erase_if(legs, [](const auto& l) { return !l || !live(*l); });
    if (static_cast<int>(legs.size()) >= call->most - 1) return;
    if (std::any_of(legs.begin(), legs.end(), [&](const auto& l) { return l->remoteID() == id; })) return;
    auto entry = entryFor(services_.book, id);
    auto profile = profileForCall(entry, *call);
    if (call->legs().empty() && call->meetingTitle) {
        ConnectRequestArgs request;
        request.id = id;
        request.profile = profile;
        request.resumeToken = resumeToken;
        request.call = true;
        request.group = true;
        connectToGroup(std::move(request), call);
        return;
    }
    if (services_.knownEndpoints && services_.book && services_.lanEndpoint && !services_.knownEndpoints->contains(id) &&
        services_.book->serverShowsOffline(id) && entry && entry->lanAddress)
        if (auto endpoint = services_.lanEndpoint(*entry->lanAddress)) (*services_.knownEndpoints)[id] = *endpoint;
    if (!services_.makeViewer) return;
    auto viewer = services_.makeViewer(id, profile, ViewerController::Mode::call, savedPassword(id));
    if (!viewer) return;
    viewer->connect.calling = true;
    viewer->session.profile = profile;
    viewer->connect.resumeToken = resumeToken;
    keepGroupCall(call);
    call->addLeg(viewer);
    viewers_.push_back({viewer, {}, {}, {}});
    viewersChanged();
    if (viewer->session.signaling) viewer->session.signaling->open();
}

std::shared_ptr<ManagedGroupCall> SessionManager::keepGroupCall(const std::shared_ptr<ManagedGroupCall>& call) {
    if (!call || std::find(groups_.begin(), groups_.end(), call) != groups_.end()) return call;
    groups_.push_back(call);
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<ManagedGroupCall> weakCall = call;
    call->onOver = [this, alive, weakCall] {
        dispatch::mainQueue().asyncAfter(kOverRemoval, [this, alive, weakCall] {
            if (alive.expired()) return;
            auto over = weakCall.lock();
            std::erase_if(groups_, [&](const auto& g) { return g == over || (g->isOver && g->legs().empty()); });
        });
    };
    call->onLegGone = [this, alive](const std::shared_ptr<ViewerController>& leg) {
        if (alive.expired() || !leg || windowOf(*leg)) return;
        std::erase_if(viewers_, [&](const Tracked& t) { return t.viewer == leg; });
        viewersChanged();
    };
    return call;
}

std::vector<std::shared_ptr<ManagedGroupCall>> SessionManager::runningGroupCalls() const {
    std::vector<std::shared_ptr<ManagedGroupCall>> running;
    for (const auto& g : groups_)
        if (!g->isOver) running.push_back(g);
    return running;
}

void SessionManager::inviteMoved(const std::string& code, const std::string& callID, const std::string& hub,
                                 dispatch::WallTime expires) {
    if (services_.registeredID && services_.registeredID() == hub) return;
    const auto now = dispatch::wallNow();
    std::erase_if(movedInvites_, [&](const auto& item) { return item.second.expires <= now; });
    movedInvites_[code] = {callID, hub, expires};
    log::line("Kestrelon group call: its invite now goes to " + hub);
}

std::optional<std::string> SessionManager::movedInviteHub(const std::string& code) const {
    auto it = movedInvites_.find(code);
    if (it == movedInvites_.end() || it->second.expires <= dispatch::wallNow()) return std::nullopt;
    return it->second.hub;
}

void SessionManager::inviteHubChanged(const std::string& callID, const std::string& hub) {
    if (callID.empty()) return;
    for (auto& [code, moved] : movedInvites_)
        if (moved.callID == callID && moved.hub != hub) moved.hub = hub;
}

std::shared_ptr<ManagedGroupCall> SessionManager::groupCallForInvite(const std::string& code) const {
    return kn::groupCallForInvite(groups_, code);
}

std::shared_ptr<ManagedGroupCall> SessionManager::startMeetingHere(const std::string& key, const std::string& code,
                                                                   const std::string& origin, dispatch::WallTime expires,
                                                                   const std::string& title) {
    if (auto running = groupCallForInvite(key)) return running;
    if (!services_.makeGroupCall) return nullptr;
    auto call = services_.makeGroupCall();
    if (!call) return nullptr;
    keepGroupCall(call);
    const bool camera = services_.customerCameraOn && services_.customerCameraOn().value_or(false);
    call->startsWithVideo = camera;
    call->videoCall = camera;
    call->meetingTitle = title;
    call->addMeetingInvite(key, code, expires, origin);
    log::line("Kestrelon meeting: started here");
    return call;
}

void SessionManager::takeOverAsHub(const CallHubPlan& plan, int epoch, bool oldHubGone, std::function<void()> takenOver) {
    std::vector<const CallHubPlan::Person*> people;
    for (const auto& p : plan.people)
        if (!p.pass.empty()) people.push_back(&p);
    for (const auto& p : plan.people)
        if (p.pass.empty()) people.push_back(&p);
    if (people.empty() || !services_.makeGroupCall) return;
    auto call = services_.makeGroupCall();
    if (!call) return;
    keepGroupCall(call);
    call->epoch = epoch;
    if (!plan.owner.empty()) call->owner = plan.owner;
    if (!plan.call.empty()) call->callID = plan.call;
    call->most = plan.most ? std::clamp(*plan.most, 2, ManagedGroupCall::kMostPeople) : 8;
    call->lastHandover = dispatch::wallNow();
    if (services_.callMicChosen && services_.callMicChosen() == false) call->setMuted(true);
    const auto camera = services_.customerCameraOn ? services_.customerCameraOn() : std::nullopt;
    call->startsWithVideo = plan.video && camera.value_or(false);
    if (call->startsWithVideo) call->videoCall = true;
    if (plan.polls) call->takeOverPolls(*plan.polls);
    call->cohosts.clear();
    call->guests.clear();
    for (const auto& p : plan.people) {
        if (p.cohost) call->cohosts.insert(p.id);
        if (p.guest) call->guests.insert(p.id);
    }
    call->takeOverInvites(plan.invites, true);
    if (camera) call->takeOverHostChat();
    call->onTakenOver = std::move(takenOver);
    call->hubGone = oldHubGone ? std::optional(plan.hub) : std::nullopt;
    log::line(fmt::format("Kestrelon group call: taking over as hub {} for {} people", epoch, plan.people.size()));
    const auto profile = defaultProfile();
    for (const auto& p : plan.people) {
        if (!p.lan || !services_.lanEndpoint || !services_.knownEndpoints) continue;
        auto endpoint = services_.lanEndpoint(*p.lan);
        if (!endpoint) continue;
        // The plan comes from another computer: it adds a route (and a valid key) only for a computer
        // this one has neither for, and never replaces or removes what this computer learned itself.
        if (services_.knownEndpoints->contains(p.id) || (services_.knownKeys && services_.knownKeys->contains(p.id)))
            continue;
        (*services_.knownEndpoints)[p.id] = *endpoint;
        if (p.key && services_.knownKeys)
            if (auto key = crypto::base64Decode(*p.key); key && !key->empty()) (*services_.knownKeys)[p.id] = *key;
        call->plannedRoutes.push_back(p.id);
    }
    const auto token = [](const std::string& pass) { return pass.empty() ? std::nullopt : std::optional(pass); };
    ConnectRequestArgs first;
    first.id = people.front()->id;
    first.profile = profile;
    first.resumeToken = token(people.front()->pass);
    first.call = true;
    first.group = true;
    connectToGroup(std::move(first), call);
    for (std::size_t i = 1; i < people.size(); ++i) callComputer(call, people[i]->id, token(people[i]->pass));
}

// ---- Hand-overs ----

void SessionManager::balanceVoices() {
    using Mode = ViewerController::Mode;
    std::vector<std::shared_ptr<ViewerController>> all;
    for (const auto& t : viewers_) all.push_back(t.viewer);
    auto isMonitor = [this](const ViewerController& v) {
        auto* t = trackedFor(v);
        return v.connect.isMonitorViewer || (t && !t->monitorOf.expired());
    };
    // 1. Calls find their screen session.
    for (const auto& c : all) {
        if (c->mode() != Mode::call || !live(*c) || !c->call.callSince) continue;
        std::shared_ptr<ViewerController> carrier;
        for (const auto& s : all) {
            if (s == c || s->remoteID() != c->remoteID() || s->mode() != Mode::screen ||
                s->session.phase.kind != Kind::connected || isMonitor(*s) || s->connect.observing)
                continue;
            auto mic = s->session.remotePermissions.find("microphone");
            if (mic == s->session.remotePermissions.end() || !mic->second) continue;
            carrier = s;
            break;
        }
        if (!c->call.group.expired()) {
            if (!carrier || carrier->book.groupCallLeg.lock() == c) continue;
            if (carrier->book.groupCallLeg.expired()) carrier->book.micBeforeGroup = carrier->voice.micOn;
            carrier->book.groupCallLeg = c;
            carrier->sound.voiceParked = true;
            carrier->voice.inGroupCall = true;
            carrier->setMicrophone(false);
            carrier->sendSoundSettings();
            log::line("Kestrelon viewer: the group call to " + c->remoteID() +
                      " carries the voices – none in the screen session meanwhile");
        } else if (services_.setCarrier) {
            services_.setCarrier(*c, carrier);
        } else {
            c->setCarrier(carrier);
        }
    }
    // 2. Screen sessions take their voices back.
    for (const auto& s : all) {
        if (s->mode() != Mode::screen || s->book.groupCallLeg.expired()) continue;
        auto leg = s->book.groupCallLeg.lock();
        if (leg && live(*leg) && leg->call.callSince && live(*s)) continue;
        s->book.groupCallLeg.reset();
        s->sound.voiceParked = false;
        s->voice.inGroupCall = false;
        s->sendSoundSettings();
        if (s->book.micBeforeGroup) s->setMicrophone(true);
        log::line("Kestrelon viewer: the screen session to " + s->remoteID() + " takes its voices again");
    }
    // 3. Carriers let go.
    for (const auto& s : all) {
        if (!s->voice.carriesCall) continue;
        auto carried = s->book.carriedCall.lock();
        if (carried && live(*carried)) continue;
        s->voice.carriesCall = false;
        s->book.carriedCall.reset();
        if (!s->book.micBeforeCall) {
            s->setMicrophone(false);
            if (s->sound.customerMicOn || s->voice.customerMicAsking) s->askCustomerMic(false);
        }
        s->call.callMuted = false;
        s->applyCustomerVoiceGain(false);
    }
}

void SessionManager::mergeCall(const std::shared_ptr<HostCall>& host, const std::string& callbackPass,
                               const std::string& addedID, const std::optional<std::string>& addedToken) {
    if (!host || !services_.makeGroupCall) return;
    auto call = services_.makeGroupCall();
    if (!call) return;
    keepGroupCall(call);
    const bool camera = services_.customerCameraOn && services_.customerCameraOn().value_or(false);
    call->startsWithVideo = camera;
    if (camera) call->videoCall = true;
    if (services_.setCallHold) services_.setCallHold(true);
    auto leg = std::make_shared<std::weak_ptr<ViewerController>>();
    ConnectRequestArgs back;
    back.id = host->remoteID();
    back.profile = defaultProfile();
    back.resumeToken = callbackPass;
    back.call = true;
    back.group = true;
    back.onViewer = [leg](const std::shared_ptr<ViewerController>& v) { *leg = v; };
    connectToGroup(std::move(back), call);
    callComputer(call, addedID, addedToken);
    log::line("Kestrelon call: a call taken here goes on as this Mac's group call – calling back");

    auto watch = std::make_shared<dispatch::RepeatingTimer>();
    auto elapsed = std::make_shared<double>(0);
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<HostCall> weakHost = host;
    std::weak_ptr<ManagedGroupCall> weakCall = call;
    std::weak_ptr<dispatch::RepeatingTimer> weakWatch = watch;
    *watch = dispatch::RepeatingTimer(dispatch::mainQueue(), kMergeTick, [this, alive, weakHost, weakCall, weakWatch, leg, elapsed] {
        if (alive.expired()) return;
        auto stop = [this, weakWatch] {
            if (auto w = weakWatch.lock()) {
                w->cancel();
                std::erase(mergeWatches_, w);
            }
        };
        *elapsed += 0.5;
        auto h = weakHost.lock();
        if (!h || !h->stillCalling()) return stop();
        auto v = leg->lock();
        if (v && v->call.callSince) {
            stop();
            log::line("Kestrelon host: a call goes on as this Mac's group call – its old connection ends");
            h->end("The call goes on as a group call.", "call-merged");
            return;
        }
        if (v && live(*v) && *elapsed < kMergeWait) return;
        stop();
        log::line("Kestrelon call: calling back didn't work – the call goes on as it was, the new one on hold");
        if (services_.setCallHold) services_.setCallHold(false);
        if (auto g = weakCall.lock()) g->setHold(true);
    });
    mergeWatches_.push_back(watch);
}

bool SessionManager::handOverCalls(dispatch::Duration wait, std::function<void()> completion,
                                   std::vector<std::shared_ptr<ManagedGroupCall>>* handed) {
    auto group = std::make_shared<WaitGroup>();
    group->enter();  // held while the calls are looked at
    bool any = false;
    for (const auto& call : groups_) {
        if (call->isOver || !call->hangUpHere()) continue;
        any = true;
        if (handed) handed->push_back(call);
        else log::line("Kestrelon group call: this Mac goes to sleep – the call goes to its successor");
        group->enter();
        auto once = std::make_shared<Once>();
        once->leave = [group] { group->leave(); };
        call->onHandedOver = [once] { (*once)(); };
        dispatch::mainQueue().asyncAfter(wait, [once] { (*once)(); });
    }
    group->completion = std::move(completion);
    group->leave();
    return any;
}

void SessionManager::willSleep(std::function<void()> completion) {
    if (!completion) return;
    handOverCalls(kSleepHandover, std::move(completion), nullptr);
}

bool SessionManager::prepareQuit(std::function<void()> completion) {
    std::vector<std::shared_ptr<ManagedGroupCall>> handed;
    auto group = std::make_shared<WaitGroup>();
    group->enter();
    group->completion = std::move(completion);
    group->enter();
    handOverCalls(kQuitHandover, [group] { group->leave(); }, &handed);
    if (!handed.empty() && services_.raiseQuitWait) services_.raiseQuitWait(6);
    bool ending = false;
    std::vector<std::shared_ptr<ViewerController>> toEnd;
    for (const auto& t : viewers_) {
        if (!live(*t.viewer)) continue;
        auto g = t.viewer->call.group.lock();
        bool handedOver = g && std::any_of(handed.begin(), handed.end(), [&](const auto& h) { return h.get() == g.get(); });
        if (!handedOver) toEnd.push_back(t.viewer);
    }
    for (const auto& v : toEnd) {
        ending = true;
        group->enter();
        auto once = std::make_shared<Once>();
        once->leave = [group] { group->leave(); };
        if (services_.endForQuit) services_.endForQuit(*v, [once] { (*once)(); });
        else v->endSession("Disconnected.", "technician-ended", [once] { (*once)(); });
    }
    group->leave();
    return ending || !handed.empty();
}

void SessionManager::quitAlertAnswered(QuitAnswer answer, const std::vector<std::shared_ptr<ManagedGroupCall>>& calls) {
    if (answer == QuitAnswer::endAndQuit) {
        quitConfirmed_ = true;
        if (services_.terminate) services_.terminate();
        return;
    }
    if (answer != QuitAnswer::keepCallRunning) return;
    std::weak_ptr<bool> alive = alive_;
    for (const auto& call : calls) {
        if (!call) continue;
        if (!call->isOver && !call->carrying) {
            call->carrying = true;
            call->carryOnWithoutTakingPart();
            for (const auto& leg : call->legs())
                if (leg && live(*leg)) {
                    leg->call.callSpeakerOff = true;
                    if (leg->services.customerVoice) leg->services.customerVoice->setGain(0);
                }
            log::line("Kestrelon group call: carried on here without taking part");
        }
        call->onFinished = [this, alive] {
            if (alive.expired()) return;
            bool carried = std::any_of(groups_.begin(), groups_.end(), [](const auto& g) { return !g->isOver && g->carrying; });
            if (carried) return;
            quitConfirmed_ = true;
            if (services_.terminate) services_.terminate();
        };
    }
    if (services_.hide) services_.hide();
}

}  // namespace kn
