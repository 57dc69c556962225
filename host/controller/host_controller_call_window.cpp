// The customer's call window: opened with the first live call session, kept in line with the current
// call after every change of a call fact, closed with the last one, which also takes the customer's
// camera and share away.

#include <algorithm>

#include "host/controller/host_controller.h"

namespace kn {

namespace {

// Without the call handlers' facts, a session tells only what it keeps itself.
CallWindowSource::SessionFacts sessionFacts(CallWindowSource* source, const ControlledSession& session) {
    if (source) return source->session(session);
    CallWindowSource::SessionFacts facts;
    facts.takesCamera = session.takesCamera;
    return facts;
}

}  // namespace

std::vector<std::shared_ptr<ControlledSession>> HostController::liveCallSessions() const {
    std::vector<std::shared_ptr<ControlledSession>> live;
    for (auto& s : sessions)
        if (s->mode == ControlledSession::Mode::call && s->connected && s->extraOf.expired()) live.push_back(s);
    return live;
}

std::shared_ptr<ControlledSession> HostController::currentCallSession() const {
    auto live = liveCallSessions();
    auto* source = services_.callWindowSource.get();
    for (auto& s : live)
        if (!(source ? source->isHeld(*s) : s->held)) return s;
    return live.empty() ? nullptr : live.front();
}

CustomerCallWindow::State HostController::callWindowState(const ControlledSession& session) const {
    auto* source = services_.callWindowSource.get();
    auto held = [source](const ControlledSession& s) { return source ? source->isHeld(s) : s.held; };
    const auto facts = sessionFacts(source, session);
    CallWindowSource::CallFacts call;
    if (source) call = source->call();
    else call.customerCameraOn = customerCameraOn;

    CustomerCallWindow::State state;
    state.name = session.technician.name;
    state.since = session.connectedSince();
    state.micOn = micOn;
    state.cameraOn = call.customerCameraOn;
    state.canCamera = facts.takesCamera;
    state.technicianCameraOn = facts.technicianCameraOn;
    state.problem = call.cameraProblem ? call.cameraProblem : call.shareProblem;
    state.people = facts.people;
    state.technicianMic = facts.technicianMic;
    state.technicianSpeaking = facts.technicianSpeaking;
    state.recording = session.recording;
    state.hand = facts.hand;
    state.cohost = facts.cohost;
    state.reactions = facts.reactions;
    state.polls = facts.polls;
    if (facts.onlyHub) state.onlyHub = session.technician.name;
    state.ends = facts.ends;
    state.micProcessing = microphoneNow().processing;
    state.sharing = call.sharing;
    state.shared = facts.shared;
    state.held = held(session);
    state.heldThere = facts.heldThere;
    state.securityCode = facts.securityCode;
    for (auto& s : liveCallSessions()) {
        if (sessionFacts(source, *s).takesShare) state.canShare = true;
        if (s.get() != &session && held(*s)) state.othersOnHold.push_back(s->technician.displayName());
    }
    return state;
}

void HostController::refreshCallWindow() {
    auto* source = services_.callWindowSource.get();
    const bool anyCall = !liveCallSessions().empty();
    if (source) {
        source->updateChatFileSending();
        if (!anyCall) {
            source->forgetLoneCallEpoch();
            source->resetChatFiles();
        }
    }
    if (auto current = currentCallSession()) {
        auto state = callWindowState(*current);
        const auto facts = sessionFacts(source, *current);
        CallWindowTrack share = facts.shared ? facts.technicianShare : nullptr;
        if (callWindow) {
            CallWindowTrack own;
            if (source) {
                auto call = source->call();
                if (call.customerCameraOn && call.cameraCaptures) own = call.ownCamera;
            }
            callWindow->update(std::move(state), facts.technicianCamera, std::move(own), facts.groupCameras, std::move(share));
            return;
        }
        if (!services_.makeCallWindow) return;
        auto window = services_.makeCallWindow();
        if (!window) return;
        std::weak_ptr<bool> alive = alive_;
        window->onMute = [this, alive] {
            if (alive.lock()) toggleCustomerMicrophone();
        };
        if (source) source->connect(*window);
        CustomerCallWindow::Room room;
        room.lines = [this, alive] {
            std::vector<std::pair<std::string, std::string>> lines;
            if (alive.lock())
                for (auto& line : chatLines) lines.emplace_back(line.name, line.text);
            return lines;
        };
        room.title = [this, alive] { return alive.lock() ? chatTitle() : std::string(); };
        room.send = [this, alive](const std::string& text) {
            if (alive.lock() && !text.empty()) sendChat(text, std::nullopt, std::nullopt);
        };
        window->attachRoom(std::move(room));
        callWindow = window;
        window->update(std::move(state), facts.technicianCamera, nullptr, facts.groupCameras, std::move(share));
        window->show();
        return;
    }
    if (callWindow) {
        auto window = std::exchange(callWindow, nullptr);
        window->closing = true;
        window->closeRoomChat();
        window->close();
    }
    if (!source) {
        if (customerCameraOn) setCustomerCamera(false);
        return;
    }
    auto call = source->call();
    if (call.cameraCaptures || call.customerCameraOn) source->switchCameraOff();
    if (call.sharing) source->stopShare();
    source->clearProblems();
}

std::set<std::uint64_t> HostController::callWindowNumbers() const {
    return callWindow ? callWindow->windowNumbers() : std::set<std::uint64_t>{};
}

void HostController::toggleCustomerMicrophone() {
    const bool on = !micOn;
    callMicChosen = on;
    mutedHere = !on;
    requestMicrophoneAccess(on);
}

}  // namespace kn
