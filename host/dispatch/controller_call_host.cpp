#include "host/dispatch/controller_call_host.h"

#include <mutex>

#include "app/settings/managed_settings.h"
#include "connect/signaling_client.h"
#include "host/controller/host_controller.h"
#include "host/session/host_session.h"
#include "platform/defaults/user_defaults.h"

namespace kn {

namespace {

HostSession* hostSession(const ControlledSession& s) { return dynamic_cast<HostSession*>(const_cast<ControlledSession*>(&s)); }

class ControllerCallHost : public CallHost {
public:
    std::vector<std::shared_ptr<ControlledSession>> sessions() override {
        auto* c = HostController::current();
        return c ? c->sessions : std::vector<std::shared_ptr<ControlledSession>>{};
    }
    bool isHeld(const ControlledSession& s) override {
        if (auto* h = hostSession(s)) {
            std::lock_guard lock(h->holdLock);
            return h->held;
        }
        return s.held;
    }
    CallLink link(const ControlledSession& s) override {
        CallLink link;
        auto* h = hostSession(s);
        if (!h) return link;
        {
            std::lock_guard lock(h->heardLock);
            link.heard = h->heard;
            link.seen = h->seen;
        }
        link.stalled = h->stalled;
        link.hasPeerConnection = h->pc != nullptr;
        return link;
    }
    bool inputOpen(const ControlledSession& s) override {
        auto* h = hostSession(s);
        return h && h->inputChannel && h->inputChannel->state() == webrtc::DataChannelState::open;
    }
    void endSession(const std::shared_ptr<ControlledSession>& s, std::optional<std::string> reason) override {
        if (auto* c = HostController::current()) c->endSession(s, true, std::nullopt, std::move(reason), true);
    }
    // Every other running call goes on hold, the chosen one comes back.
    void switchTo(const std::shared_ptr<ControlledSession>& chosen) override {
        auto* c = HostController::current();
        if (!c) return;
        for (auto& s : c->sessions)
            if (s != chosen && s->mode == ControlledSession::Mode::call && s->connected && !isHeld(*s)) c->setCallHold(s, true, false);
        if (isHeld(*chosen)) c->setCallHold(chosen, false, false);
    }
    void callBecameGroup(const std::shared_ptr<ControlledSession>& s) override {
        if (auto* c = HostController::current()) c->callBecameGroup(s);
    }
    // The host session has no senders for the customer's camera or share yet.
    void setCameraSender(ControlledSession&, CallTrack) override {}
    void setShareSender(ControlledSession&, CallTrack) override {}
    void refreshCallWindow() override {
        if (auto* c = HostController::current()) c->refreshCallWindow();
    }
    bool callWindowOpen() override {
        auto* c = HostController::current();
        return c && c->callWindow;
    }
    // No privacy database decides on the camera here: the device itself answers when it starts.
    void cameraAccess(std::function<void(bool)> answer) override { answer(true); }
    std::shared_ptr<hostside::CallCamera> makeCamera(const std::string&) override { return nullptr; }
    CallTrack scaledCamera(const CallTrack& from, int, int) override { return from; }
    bool screenRecordingAllowed() override { return true; }
    std::shared_ptr<hostside::CallShare> makeShare() override { return nullptr; }
    void showSharePicker(std::set<std::uint64_t>, std::function<void(std::optional<hostside::ShareCandidate>)>) override {}
    void showSharingNote(const std::string&, std::function<void()>) override {}
    void hideSharingNote() override {}
    // The share picker and the sharing note are not made here yet: only the call window's numbers.
    std::set<std::uint64_t> callWindows() override {
        auto* c = HostController::current();
        return c ? c->callWindowNumbers() : std::set<std::uint64_t>{};
    }
    bool chatSendsFiles() override { return bool(chatSender_); }
    void setChatFileSender(std::function<void(const std::string&, const std::string&)> send) override { chatSender_ = std::move(send); }
    std::string chatName() override {
        auto* c = HostController::current();
        return c ? c->chatName() : std::string();
    }
    void sendChatFile(const std::shared_ptr<ControlledSession>&, const std::string&, const std::string&, const Json&) override {}
    bool hasSessionManager() override { return false; }
    std::vector<CarriedGroupCall> groupCalls() override { return {}; }
    void noteCallHub(const std::string&, const std::string&) override {}
    void letGoToNewerHub(const std::string&, int, const std::string&, const std::string&) override {}
    void takeOverCall(const HubPlan&, int, bool, std::function<void()>) override {}
    std::shared_ptr<ControlledSession> successorOf() override {
        auto* c = HostController::current();
        return c ? c->successorOf.lock() : nullptr;
    }
    void setSuccessor(const std::shared_ptr<ControlledSession>& s, std::optional<std::string> token) override {
        if (auto* c = HostController::current()) c->successorOf = s, c->successorToken = std::move(token);
    }
    void setSuccessorToken(std::optional<std::string> token) override {
        if (auto* c = HostController::current()) c->successorToken = std::move(token);
    }
    void dropSuccessorRole(const std::string& reason) override {
        if (auto* c = HostController::current()) c->dropSuccessorRole(reason);
    }
    void hubQuietResult(bool answered) override {
        if (auto* c = HostController::current()) c->hubQuietResult(answered);
    }
    // Any answer of the server's web front within the time-out counts; the answer comes on the main queue.
    void probeServer(dispatch::Duration timeout, std::function<void(bool)> done) override {
        SignalingClient::status({}, std::chrono::duration_cast<std::chrono::milliseconds>(timeout),
                                [done = std::move(done)](bool answered) {
                                    dispatch::mainQueue().async([done, answered] { done(answered); });
                                });
    }
    void countCallStat(const std::string& name) override { kn::countCallStat(name, 1); }
    void countFeature(const std::string&) override {}
    bool microphoneForbidden() override {
        return !ManagedSettings::managedValue(UserDefaults::standard(), ManagedSettings::microphone);
    }
    double dataLimitUp() override { return UserDefaults::standard().doubleValue("dataLimitUp"); }
    bool onBatteryPower() override {
        auto* c = HostController::current();
        return c && c->services().onBatteryPower && c->services().onBatteryPower();
    }
    void measureLink(const std::shared_ptr<ControlledSession>&, HubFacts facts, std::function<void(HubFacts)> done) override {
        done(facts);
    }
    void backupPreparePlan(const HubPlan&) override {}
    void backupHandle(const Json&, bool) override {}
    void backupStop() override {
        auto* c = HostController::current();
        if (c && c->services().stopBackupVoice) c->services().stopBackupVoice();
    }

private:
    std::function<void(const std::string&, const std::string&)> chatSender_;
};

}  // namespace

std::shared_ptr<CallHost> controllerCallHost() { return std::make_shared<ControllerCallHost>(); }

}  // namespace kn
