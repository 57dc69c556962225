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
    explicit ControllerCallHost(CallHostParts parts) : parts_(std::move(parts)) {
        if (!parts_.cameraSource) parts_.cameraSource = hostside::DeviceCallCamera::v4l2();
    }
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
    // The camera and the share go on the host session's own transceivers ("camera", "share").
    void setCameraSender(ControlledSession& s, CallTrack track) override {
        if (auto* h = hostSession(s)) h->addCameraTransceiver(hostside::videoSourceOf(track));
    }
    void setShareSender(ControlledSession& s, CallTrack track) override {
        if (auto* h = hostSession(s)) h->addShareTransceiver(hostside::videoSourceOf(track));
    }
    void refreshCallWindow() override {
        if (auto* c = HostController::current()) c->refreshCallWindow();
    }
    bool callWindowOpen() override {
        if (parts_.callWindowOpen) return parts_.callWindowOpen();
        auto* c = HostController::current();
        return c && c->callWindow;
    }
    // No privacy database decides on the camera here: the device itself answers when it starts.
    void cameraAccess(std::function<void(bool)> answer) override { answer(true); }
    std::shared_ptr<hostside::CallCamera> makeCamera(const std::string&) override {
        auto camera = std::make_shared<hostside::DeviceCallCamera>(parts_.cameraSource);
        std::erase_if(cameras_, [](const auto& c) { return c.expired(); });
        cameras_.push_back(camera);
        return camera;
    }
    // A scaled copy comes from the camera that made the track.
    CallTrack scaledCamera(const CallTrack& from, int width, int cap) override {
        for (auto& camera : cameras_)
            if (auto cam = camera.lock(); cam && cam->track() == from) return cam->scaled(width, cap);
        return from;
    }
    // The controller's own check that the display can be captured (X11 grants it unless no display answers).
    bool screenRecordingAllowed() override {
        auto* c = HostController::current();
        return !c || c->hasScreenPermission;
    }
    std::shared_ptr<hostside::CallShare> makeShare() override { return std::make_shared<hostside::ScreenCallShare>(parts_.share); }
    void showSharePicker(std::set<std::uint64_t> excluded, std::function<void(std::optional<hostside::ShareCandidate>)> picked) override {
        if (parts_.showSharePicker) parts_.showSharePicker(std::move(excluded), std::move(picked));
    }
    void showSharingNote(const std::string& text, std::function<void()> onStop) override {
        if (parts_.showSharingNote) parts_.showSharingNote(text, std::move(onStop));
    }
    void hideSharingNote() override {
        if (parts_.hideSharingNote) parts_.hideSharingNote();
    }
    // The customer's call window and whatever else the program names (the sharing note) stay out of a share.
    std::set<std::uint64_t> callWindows() override {
        std::set<std::uint64_t> out = parts_.callWindows ? parts_.callWindows() : std::set<std::uint64_t>{};
        if (auto* c = HostController::current()) out.merge(c->callWindowNumbers());
        return out;
    }
    bool chatSendsFiles() override { return bool(chatSender_); }
    void setChatFileSender(std::function<void(const std::string&, const std::string&)> send) override { chatSender_ = std::move(send); }
    std::string chatName() override {
        auto* c = HostController::current();
        return c ? c->chatName() : std::string();
    }
    void sendChatFile(const std::shared_ptr<ControlledSession>&, const std::string&, const std::string&, const Json&) override {}
    bool hasSessionManager() override { return parts_.hasSessionManager && parts_.hasSessionManager(); }
    std::vector<CarriedGroupCall> groupCalls() override {
        return parts_.groupCalls ? parts_.groupCalls() : std::vector<CarriedGroupCall>{};
    }
    void noteCallHub(const std::string& call, const std::string& hub) override {
        if (parts_.noteCallHub) parts_.noteCallHub(call, hub);
    }
    void letGoToNewerHub(const std::string& call, int epoch, const std::string& technician, const std::string& hub) override {
        if (parts_.letGoToNewerHub) parts_.letGoToNewerHub(call, epoch, technician, hub);
    }
    void takeOverCall(const HubPlan& plan, int epoch, bool hubLost, std::function<void()> done) override {
        if (parts_.takeOverCall) parts_.takeOverCall(plan, epoch, hubLost, std::move(done));
    }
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
    // The backup voice is the controller's, its messages going through the session the hub's came on.
    void setBackupVia(const std::shared_ptr<ControlledSession>& session) override {
        if (auto* c = HostController::current()) c->backupVia = session;
    }
    void backupPreparePlan(const HubPlan& plan) override {
        auto* c = HostController::current();
        if (auto voice = c ? c->backupVoice() : nullptr) voice->preparePlan(plan);
    }
    void backupHandle(const Json& message, bool sendsVoice) override {
        auto* c = HostController::current();
        if (auto voice = c ? c->backupVoice() : nullptr) voice->handle(message, sendsVoice);
    }
    void backupStop() override {
        auto* c = HostController::current();
        if (!c) return;
        if (c->services().stopBackupVoice) c->services().stopBackupVoice();
        else if (auto voice = c->backupVoice()) voice->stop();
    }

private:
    CallHostParts parts_;
    std::vector<std::weak_ptr<hostside::DeviceCallCamera>> cameras_;
    std::function<void(const std::string&, const std::string&)> chatSender_;
};

}  // namespace

std::shared_ptr<CallHost> controllerCallHost(CallHostParts parts) { return std::make_shared<ControllerCallHost>(std::move(parts)); }

}  // namespace kn
