#include "host/dispatch/call_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "account/account_api.h"
#include "platform/log/log.h"
#include "platform/text/text.h"
#include "platform/text/uuid.h"

namespace kn {

// No settings pane grants these here, so the texts name none.
const char* const CallState::kCameraRefused = "Kestrelon may not use the camera.";
const char* const CallState::kScreenRecordingRefused = "Kestrelon may not record the screen.";

hostside::CallShareInfo hostside::CallShareInfo::read(const Json& message) {
    hostside::CallShareInfo info;
    if (!message.is_object()) return info;
    auto on = message.find("on");
    auto kind = message.find("kind");
    if (on == message.end() || !on->is_boolean() || !on->get<bool>()) return info;
    if (kind == message.end() || !kind->is_string()) return info;
    const auto& k = kind->get_ref<const std::string&>();
    if (k != "screen" && k != "window") return info;
    info.on = true;
    info.kind = k;
    auto text = [&](const char* key, std::size_t cap) {
        auto it = message.find(key);
        if (it == message.end() || !it->is_string()) return std::string();
        return text::prefixCharacters(it->get_ref<const std::string&>().substr(0, cap * 64), cap);
    };
    info.title = text("title", kMaxTitle);
    info.name = text("name", kMaxName);
    return info;
}

Json hostside::CallShareInfo::message() const {
    if (!on) return Json{{"t", "share"}, {"on", false}};
    Json m{{"t", "share"}, {"on", true}, {"kind", kind}, {"title", title}};
    if (!name.empty()) m["name"] = name;
    return m;
}

std::string hostside::CallShareInfo::shownTitle(const hostside::ShareCandidate& candidate) {
    return candidate.kind == hostside::ShareCandidate::Kind::window ? candidate.title : std::string("Entire Screen");
}

CallState::CallState(std::shared_ptr<CallHost> host) : host_(std::move(host)) {}

CallState::~CallState() { hubWatch_.cancel(); }

// --- Sessions ---

CallSessionState& CallState::of(const std::shared_ptr<ControlledSession>& session) {
    std::erase_if(kept_, [](const auto& entry) { return entry.second.session.expired(); });
    auto& kept = kept_[session.get()];
    if (kept.session.expired()) kept = Kept{session, {}};
    return kept.state;
}

const CallSessionState* CallState::find(const ControlledSession& session) const {
    auto it = kept_.find(&session);
    if (it == kept_.end() || it->second.session.expired()) return nullptr;
    return &it->second.state;
}

std::vector<std::shared_ptr<ControlledSession>> CallState::callParties() {
    std::vector<std::shared_ptr<ControlledSession>> parties;
    for (auto& s : host_->sessions())
        if (s->mode == ControlledSession::Mode::call && s->connected && s->extraOf.expired()) parties.push_back(s);
    return parties;
}

void CallState::sendToParties(const Json& message) {
    for (auto& p : callParties()) p->sendControl(message);
}

// --- The technician's camera, hold and share ---

CallTrack CallState::trackForWant(const std::optional<std::int64_t>& want) {
    if (!customerCamera) return nullptr;
    auto track = customerCamera->track();
    if (!want || *want > 1200) return track;
    if (*want < 1) return nullptr;
    return host_->scaledCamera(track, static_cast<int>(*want), kCameraWidthCap);
}

CallTrack CallState::customerCameraTrack(const ControlledSession& session) {
    if (!customerCameraOn || host_->isHeld(session) || !customerCamera) return nullptr;
    auto* st = find(session);
    return trackForWant(st ? st->cameraWant : std::nullopt);
}

void CallState::setCameraWant(const std::shared_ptr<ControlledSession>& session, std::int64_t width) {
    auto& st = of(session);
    st.cameraWant = width;
    if (st.takesCamera) host_->setCameraSender(*session, customerCameraTrack(*session));
}

void CallState::technicianCamera(const std::shared_ptr<ControlledSession>& session, bool on, bool video) {
    if (session->mode != ControlledSession::Mode::call) return;
    auto& st = of(session);
    st.technicianCameraOn = on;
    if (!st.takesCamera) {
        st.takesCamera = true;
        host_->setCameraSender(*session, customerCameraTrack(*session));
        if (customerCameraOn) session->sendControl({{"t", "camera"}, {"on", true}});
    }
    host_->refreshCallWindow();
    if (!video || videoCallSessions.contains(session->id)) return;
    videoCallSessions.insert(session->id);
    if (customerCameraOn) return;
    log::write("call", "a video call \u2013 the camera on");
    setCustomerCamera(true, std::nullopt);
}

void CallState::setTechnicianHold(const std::shared_ptr<ControlledSession>& session, bool on) {
    if (session->mode != ControlledSession::Mode::call) return;
    auto& st = of(session);
    if (st.heldThere == on) return;
    st.heldThere = on;
    log::write("host", std::string("the technician ") + (on ? "put the call on hold" : "took the call back from hold"));
    host_->refreshCallWindow();
}

void CallState::setCustomerCamera(bool on, std::optional<std::string> device) {
    customerCameraProblem.reset();
    auto parties = callParties();
    if (on) {
        bool anyTakes = std::any_of(parties.begin(), parties.end(), [this](auto& p) {
            auto* st = find(*p);
            return st && st->takesCamera;
        });
        if (!anyTakes) return;
        host_->countFeature("customerCamera");
        std::weak_ptr<bool> alive = alive_;
        host_->cameraAccess([this, alive, device](bool granted) {
            // The answer may come on any thread: the camera starts from the main queue.
            dispatch::mainQueue().async([this, alive, device, granted] {
                if (!alive.expired()) cameraAccessAnswered(granted, device);
            });
        });
        return;
    }
    if (customerCamera) customerCamera->stop();
    bool wasOn = customerCameraOn;
    customerCameraOn = false;
    for (auto& p : parties) {
        auto* st = find(*p);
        if (!st || !st->takesCamera) continue;
        host_->setCameraSender(*p, nullptr);
        if (wasOn) p->sendControl({{"t", "camera"}, {"on", false}});
    }
    if (host_->callWindowOpen() && !parties.empty()) host_->refreshCallWindow();
}

void CallState::technicianShare(const std::shared_ptr<ControlledSession>& session, const Json& message) {
    if (session->mode != ControlledSession::Mode::call) return;
    auto& st = of(session);
    if (!st.takesShare) {
        st.takesShare = true;
        bool sharing = customerShare && customerShareTarget;
        host_->setShareSender(*session, sharing ? customerShare->track() : nullptr);
        if (customerShareTarget) {
            hostside::CallShareInfo info;
            info.on = true;
            info.kind = customerShareTarget->kind == hostside::ShareCandidate::Kind::window ? "window" : "screen";
            info.title = hostside::CallShareInfo::shownTitle(*customerShareTarget);
            session->sendControl(info.message());
        }
    }
    st.technicianShare = hostside::CallShareInfo::read(message);
    // One share is shown at a time: the technician's replaces the customer's.
    if (st.technicianShare.on && customerShareTarget) stopCustomerShare(false);
    host_->refreshCallWindow();
}

// --- The customer's camera and share ---

void CallState::cameraAccessAnswered(bool granted, std::optional<std::string> device) {
    if (callParties().empty()) return;
    if (!granted) {
        customerCameraProblem = kCameraRefused;
        host_->refreshCallWindow();
        return;
    }
    if (!customerCamera) customerCamera = host_->makeCamera("camera-" + text::newUuidText().substr(0, 8));
    if (!customerCamera) {
        customerCameraProblem = "No camera found.";
        host_->refreshCallWindow();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    auto camera = customerCamera;
    camera->start(std::move(device), [this, alive, weak = std::weak_ptr<hostside::CallCamera>(camera)](std::optional<std::string> problem) {
        auto cam = weak.lock();
        if (!alive.expired() && cam) customerCameraStarted(std::move(problem), cam);
    });
}

void CallState::customerCameraStarted(std::optional<std::string> problem, const std::shared_ptr<hostside::CallCamera>& camera) {
    customerCameraProblem = problem;
    auto parties = callParties();
    if (!problem && parties.empty()) camera->stop();
    if (!problem && !parties.empty()) {
        customerCameraOn = true;
        for (auto& p : parties) {
            auto* st = find(*p);
            if (!st || !st->takesCamera) continue;
            host_->setCameraSender(*p, customerCameraTrack(*p));
            if (!host_->isHeld(*p)) p->sendControl({{"t", "camera"}, {"on", true}});
        }
    }
    host_->refreshCallWindow();
}

std::set<std::uint64_t> CallState::shareExclusions() { return host_->callWindows(); }

void CallState::chooseShare() {
    if (customerShareTarget) {
        customerShareProblem.reset();
        stopCustomerShare(true);
        host_->refreshCallWindow();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    host_->showSharePicker(shareExclusions(), [this, alive](std::optional<hostside::ShareCandidate> picked) {
        if (!alive.expired() && picked) startCustomerShare(std::move(picked));
    });
}

void CallState::startCustomerShare(std::optional<hostside::ShareCandidate> candidate) {
    customerShareProblem.reset();
    if (!candidate) {
        stopCustomerShare(true);
        host_->refreshCallWindow();
        return;
    }
    auto parties = callParties();
    bool anyTakes = std::any_of(parties.begin(), parties.end(), [this](auto& p) {
        auto* st = find(*p);
        return st && st->takesShare;
    });
    if (!anyTakes) return;
    if (!customerShare) customerShare = host_->makeShare();
    if (!customerShare) return;
    std::weak_ptr<bool> alive = alive_;
    customerShare->excluded = [this, alive] { return alive.expired() ? std::set<std::uint64_t>{} : shareExclusions(); };
    customerShare->onEnded = [this, alive](const std::string& problem) {
        if (alive.expired()) return;
        stopCustomerShare(true);
        customerShareProblem = problem;
        host_->refreshCallWindow();
    };
    auto share = customerShare;
    share->stop();
    share->ended = false;
    share->target = candidate;
    share->frames = 0;
    if (!host_->screenRecordingAllowed()) {
        customerShareProblem = kScreenRecordingRefused;
        host_->refreshCallWindow();
        return;
    }
    share->start(*candidate, share->excluded(),
                 [this, alive, weak = std::weak_ptr<hostside::CallShare>(share), chosen = *candidate](std::optional<std::string> problem) {
                     auto s = weak.lock();
                     if (!alive.expired() && s) customerShareStarted(std::move(problem), s, chosen);
                 });
}

void CallState::customerShareStarted(std::optional<std::string> problem, const std::shared_ptr<hostside::CallShare>& share,
                                     const hostside::ShareCandidate& candidate) {
    auto parties = callParties();
    if (problem) {
        customerShareProblem = problem;
    } else if (parties.empty()) {
        customerShareProblem.reset();
        share->stop();
        share->target.reset();
    } else {
        host_->countFeature("customerShare");
        customerShareTarget = candidate;
        hostside::CallShareInfo info;
        info.on = true;
        info.kind = candidate.kind == hostside::ShareCandidate::Kind::window ? "window" : "screen";
        info.title = hostside::CallShareInfo::shownTitle(candidate);
        for (auto& p : parties) {
            auto& st = of(p);
            if (!st.takesShare) continue;
            host_->setShareSender(*p, share->track());
            p->sendControl(info.message());
            st.technicianShare = {};
        }
        std::weak_ptr<bool> alive = alive_;
        std::string note = candidate.kind == hostside::ShareCandidate::Kind::window
                               ? "You're sharing \u201C" + candidate.title + "\u201D"
                               : std::string("You're sharing your screen");
        host_->showSharingNote(note, [this, alive] {
            if (alive.expired()) return;
            customerShareProblem.reset();
            stopCustomerShare(true);
            host_->refreshCallWindow();
        });
    }
    host_->refreshCallWindow();
}

void CallState::stopCustomerShare(bool tell) {
    bool had = customerShareTarget.has_value();
    if (customerShare) {
        customerShare->stop();
        customerShare->target.reset();
    }
    customerShareTarget.reset();
    host_->hideSharingNote();
    for (auto& p : callParties()) {
        auto* st = find(*p);
        if (!st || !st->takesShare) continue;
        host_->setShareSender(*p, nullptr);
        if (tell && had) p->sendControl({{"t", "share"}, {"on", false}});
    }
}

// --- Group-call state ---

void CallState::applyGroupCall(const std::shared_ptr<ControlledSession>& session, const Json& message,
                               std::vector<GroupPerson> people, const std::optional<Json>& hub, const std::optional<Json>& you) {
    if (session->mode != ControlledSession::Mode::call) return;
    auto& st = of(session);
    bool anyone = !people.empty();
    st.groupPeople = std::move(people);
    int epoch = 0;
    if (auto it = message.find("epoch"); it != message.end() && it->is_number()) {
        double d = it->get<double>();
        if (std::isfinite(d) && d >= 1) epoch = static_cast<int>(std::min(std::trunc(d), 1'000'000.0));
    }
    std::string call;
    if (auto it = message.find("call"); it != message.end() && it->is_string())
        call = text::prefixCharacters(it->get_ref<const std::string&>().substr(0, 64 * 64), 64);
    session->groupEpoch = epoch;
    session->groupCall = call;
    if (anyone) host_->callBecameGroup(session);
    auto known = groupEpochs.find(call);
    const int agreed = known == groupEpochs.end() ? 0 : known->second;
    if (epoch < agreed) {
        log::write("host", fmt::format("a call from an older hub ({}, now {}) ended", epoch, agreed));
        std::optional<std::string> reason;
        if (!call.empty())
            for (const auto& g : host_->groupCalls())
                if (g.callID == call && !g.isOver) reason = "hub-replaced";
        host_->endSession(session, reason);
        return;
    }
    std::string hubID;
    if (hub && hub->is_object())
        if (auto id = hub->find("id"); id != hub->end() && id->is_string()) hubID = digitsOnly(id->get_ref<const std::string&>());
    if (hubID.size() != 9) hubID.clear();
    if (!hubID.empty() && host_->hasSessionManager()) host_->noteCallHub(call, hubID);
    if (epoch > agreed && session->groupAgreed) {
        groupEpochs[call] = epoch;
        for (auto& p : callParties()) {
            if (p == session || p->groupCall != call || p->groupEpoch >= epoch) continue;
            log::write("host", fmt::format("a call from an older hub ({}) ended \u2013 the call goes on with hub {}",
                                           p->groupEpoch, epoch));
            host_->endSession(p, std::nullopt);
        }
        if (!call.empty() && session->cameWithPass && host_->hasSessionManager())
            host_->letGoToNewerHub(call, epoch, session->technician.displayName(),
                                   hubID.empty() ? session->remoteID : hubID);
    }
    startHubWatch();
    auto& state = of(session);  // the ends above may have dropped other sessions' entries
    if (!state.toldGroupCallView) {
        state.toldGroupCallView = true;
        state.toldCallView.reset();
    }
    sendCallView();
    if (you && you->is_object()) {
        if (auto hand = you->find("hand"); hand != you->end() && hand->is_boolean()) state.groupHand = hand->get<bool>();
        auto role = you->find("role");
        state.groupCohost = role != you->end() && role->is_string() && role->get_ref<const std::string&>() == "cohost";
        auto owner = you->find("owner");
        auto standby = message.find("standby");
        bool onStandby = standby != message.end() && standby->is_boolean() && standby->get<bool>();
        bool onlyHub = owner != you->end() && owner->is_boolean() && owner->get<bool>() && !onStandby;
        if (onlyHub != state.groupOnlyHub) {
            state.groupOnlyHub = onlyHub;
            log::write("host", std::string("the call's note: ") + (onlyHub ? "only its hub can carry it" : "gone"));
        }
    }
    state.technicianMic = true;
    state.technicianSpeaking = false;
    if (hub && hub->is_object()) {
        if (auto mic = hub->find("mic"); mic != hub->end() && mic->is_boolean()) state.technicianMic = mic->get<bool>();
        if (auto sp = hub->find("speaking"); sp != hub->end() && sp->is_boolean()) state.technicianSpeaking = sp->get<bool>();
    }
    host_->refreshCallWindow();
}

void CallState::setGroupPolls(const std::shared_ptr<ControlledSession>& session, std::vector<Json> polls) {
    if (session->mode != ControlledSession::Mode::call) return;
    of(session).groupPolls = std::move(polls);
    host_->refreshCallWindow();
}

void CallState::callReaction(const std::shared_ptr<ControlledSession>& session, const std::string& emoji,
                             std::optional<std::int64_t> slot) {
    showReaction(session, slot && *slot != 0 ? "slot-" + std::to_string(*slot) : std::string("hub"), emoji);
}

void CallState::showReaction(const std::shared_ptr<ControlledSession>& session, const std::string& key, const std::string& emoji) {
    of(session).groupReactions[key] = emoji;
    host_->refreshCallWindow();
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<ControlledSession> weak = session;
    dispatch::mainQueue().asyncAfter(kReactionShown, [this, alive, weak, key, emoji] {
        auto s = weak.lock();
        if (alive.expired() || !s) return;
        auto it = kept_.find(s.get());
        if (it == kept_.end()) return;
        auto& reactions = it->second.state.groupReactions;
        auto shown = reactions.find(key);
        if (shown == reactions.end() || shown->second != emoji) return;
        reactions.erase(shown);
        host_->refreshCallWindow();
    });
}

void CallState::sendCallView() {
    if (!callView) return;
    for (auto& p : callParties()) {
        if (!host_->inputOpen(*p)) continue;
        auto& st = of(p);
        if (st.toldCallView == callView) continue;
        st.toldCallView = callView;
        Json tiles = Json::object();
        for (const auto& [slot, size] : *callView) tiles[std::to_string(slot)] = size;
        p->sendControl({{"t", "call-view"}, {"tiles", std::move(tiles)}});
    }
}

void CallState::startHubWatch() {
    if (hubWatch_.isRunning()) return;
    std::weak_ptr<bool> alive = alive_;
    hubWatch_ = dispatch::RepeatingTimer(dispatch::mainQueue(), kHubWatchTick, [this, alive] {
        if (!alive.expired()) watchHub();
    });
}

// --- The customer's actions in the call window ---

void CallState::raiseHand(bool up) {
    auto parties = callParties();
    if (parties.empty()) return;
    of(parties.front()).groupHand = up;
    parties.front()->sendControl({{"t", "call-hand"}, {"up", up}});
    host_->refreshCallWindow();
}

void CallState::sendReaction(const std::string& emoji) {
    auto parties = callParties();
    if (parties.empty()) return;
    parties.front()->sendControl({{"t", "call-reaction"}, {"emoji", emoji}});
    showReaction(parties.front(), "me", emoji);
}

void CallState::sendCallControl(const std::string& action, int slot) {
    auto parties = callParties();
    if (parties.empty() || !of(parties.front()).groupCohost) return;
    parties.front()->sendControl({{"t", "call-control"}, {"action", action}, {"slot", slot}});
}

void CallState::sendPollAction(const Json& message) {
    auto parties = callParties();
    if (!parties.empty()) parties.front()->sendControl(message);
}

void CallState::setCallView(std::map<int, int> sizes) {
    callView = std::move(sizes);
    sendCallView();
}

std::optional<std::string> CallState::currentCustomerCamera() {
    if (!customerCameraOn || !customerCamera) return std::nullopt;
    return customerCamera->deviceID();
}

std::shared_ptr<ControlledSession> CallState::primaryCallSession() {
    auto parties = callParties();
    for (auto& p : parties)
        if (!host_->isHeld(*p)) return p;
    return parties.empty() ? nullptr : parties.front();
}

void CallState::endCalls() {
    auto primary = primaryCallSession();
    for (auto& p : callParties())
        if (!host_->isHeld(*p) || p == primary) host_->endSession(p, std::nullopt);
}

void CallState::resumeHeldCall() {
    auto primary = primaryCallSession();
    if (primary && host_->isHeld(*primary)) return host_->switchTo(primary);
    for (auto& p : callParties())
        if (host_->isHeld(*p)) return host_->switchTo(p);
}

void CallState::updateChatFileSending() {
    bool anyone = !callParties().empty();
    bool sends = host_->chatSendsFiles();
    if (anyone && !sends) {
        std::weak_ptr<bool> alive = alive_;
        host_->setChatFileSender([this, alive](const std::string& id, const std::string& path) {
            if (!alive.expired()) sendChatFileToCalls(id, path);
        });
    } else if (!anyone && sends) {
        host_->setChatFileSender({});
    }
}

void CallState::sendChatFileToCalls(const std::string& id, const std::string& path) {
    const Json extra{{"sender", host_->chatName()}, {"role", "customer"}};
    for (auto& p : callParties()) host_->sendChatFile(p, id, path, extra);
}

// --- Dispatch ---

void CallState::install(ControlDispatcher& dispatcher) {
    dispatcher.on("camera-want", [this](const ControlCall& c) { setCameraWant(c.session, *c.values.integer("w")); });
    dispatcher.on("camera", [this](const ControlCall& c) {
        technicianCamera(c.session, c.values.boolean("on").value_or(false), c.values.boolean("video").value_or(false));
    });
    dispatcher.on("call-hold", [this](const ControlCall& c) { setTechnicianHold(c.session, c.values.boolean("on").value_or(false)); });
    dispatcher.on("share", [this](const ControlCall& c) { technicianShare(c.session, *c.message); });
    dispatcher.on("call-group", [this](const ControlCall& c) {
        applyGroupCall(c.session, *c.message, readGroupPeople(c.values.json("people").value_or(Json::array())),
                       c.values.json("hub"), c.values.json("you"));
    });
    dispatcher.on("call-polls", [this](const ControlCall& c) {
        if (auto polls = readCallPolls(*c.message)) setGroupPolls(c.session, std::move(*polls));
    });
    dispatcher.on("call-reaction", [this](const ControlCall& c) {
        callReaction(c.session, *c.values.string("emoji"), c.values.integer("slot"));
    });
    // The successor plan and its follow-ups come only on call sessions.
    auto onCall = [](auto body) {
        return [body](const ControlCall& c) {
            if (c.session->mode == ControlledSession::Mode::call) body(c);
        };
    };
    dispatcher.on("call-successor", onCall([this](const ControlCall& c) { takeSuccessorPlan(c.session, *c.message); }));
    for (const char* type : {"call-successor-off", "call-ending", "call-polls-copy", "call-takeover"})
        dispatcher.on(type, onCall([this](const ControlCall& c) { successorFollowUp(c.type, c.session, *c.message); }));
    dispatcher.on("call-backup", onCall([this](const ControlCall& c) { backupMessage(c.session, *c.message); }));
}

}  // namespace kn
