#include "app/host_calls.h"

#include <unistd.h>

#include "host/dispatch/print_queue.h"
#include "host/session/host_session.h"
#include "host/ui/call_window_view.h"
#include "host/ui/question_alert.h"
#include "platform/display/display.h"
#include "platform/paths/paths.h"
#include "platform/windowlist/window_at_point.h"

namespace kn {

namespace {

// What the call handlers keep, read for the customer's call window; their actions for its buttons.
class CallStateWindowSource final : public CallWindowSource {
public:
    explicit CallStateWindowSource(std::weak_ptr<HostControl> control) : control_(std::move(control)) {}

    SessionFacts session(const ControlledSession& s) override {
        SessionFacts facts;
        auto control = control_.lock();
        if (!control) return facts;
        if (const auto* st = control->calls.find(s)) {
            facts.technicianCameraOn = st->technicianCameraOn;
            facts.takesCamera = st->takesCamera;
            facts.takesShare = st->takesShare;
            facts.heldThere = st->heldThere;
            facts.technicianMic = st->technicianMic;
            facts.technicianSpeaking = st->technicianSpeaking;
            facts.hand = st->groupHand;
            facts.cohost = st->groupCohost;
            facts.onlyHub = st->groupOnlyHub;
            for (const auto& p : st->groupPeople)
                facts.people.push_back({p.slot, p.name, p.mic, p.camera, p.speaking, p.ringing, p.hand, p.cohost, p.held});
            facts.reactions = st->groupReactions;
            facts.polls = st->groupPolls;
            if (st->technicianShare.on)
                facts.shared = CustomerCallWindow::Shared{st->technicianShare.kind, st->technicianShare.title, st->technicianShare.name};
        }
        if (const auto* h = dynamic_cast<const HostSession*>(&s)) {
            facts.securityCode = h->securityCode;
            facts.technicianCamera = h->technicianCamera;
            facts.technicianShare = h->technicianShareTrack;
            for (const auto& [slot, track] : h->groupCameras) facts.groupCameras[slot] = track;
        }
        return facts;
    }
    CallFacts call() override {
        CallFacts facts;
        auto control = control_.lock();
        if (!control) return facts;
        const auto& calls = control->calls;
        facts.customerCameraOn = calls.customerCameraOn;
        facts.cameraCaptures = calls.customerCamera != nullptr;
        if (calls.customerCamera) facts.ownCamera = calls.customerCamera->track();
        facts.cameraProblem = calls.customerCameraProblem;
        facts.shareProblem = calls.customerShareProblem;
        if (calls.customerShareTarget) facts.sharing = hostside::CallShareInfo::shownTitle(*calls.customerShareTarget);
        return facts;
    }
    bool isHeld(const ControlledSession& s) override {
        if (const auto* h = dynamic_cast<const HostSession*>(&s)) {
            std::lock_guard lock(h->holdLock);
            return h->held;
        }
        return s.held;
    }
    void updateChatFileSending() override {
        if (auto control = control_.lock()) control->calls.updateChatFileSending();
    }
    void forgetLoneCallEpoch() override {
        auto control = control_.lock();
        if (control && !control->calls.successorPlan) control->calls.groupEpochs.erase("");
    }
    void resetChatFiles() override {
        auto control = control_.lock();
        if (auto* intake = control ? control->chatFiles.intake() : nullptr) intake->reset();
    }
    void switchCameraOff() override {
        if (auto control = control_.lock()) control->calls.setCustomerCamera(false, std::nullopt);
    }
    void stopShare() override {
        if (auto control = control_.lock()) control->calls.stopCustomerShare(true);
    }
    void clearProblems() override {
        if (auto control = control_.lock()) {
            control->calls.customerCameraProblem.reset();
            control->calls.customerShareProblem.reset();
        }
    }
    void connect(CustomerCallWindow& window) override {
        auto weak = control_;
        auto with = [weak](auto body) {
            return [weak, body](auto&&... args) {
                if (auto control = weak.lock()) body(control->calls, std::forward<decltype(args)>(args)...);
            };
        };
        window.onHand = with([](CallState& c, bool up) { c.raiseHand(up); });
        window.onReact = with([](CallState& c, const std::string& emoji) { c.sendReaction(emoji); });
        window.onControl = with([](CallState& c, const std::string& action, int slot) { c.sendCallControl(action, slot); });
        window.onPoll = with([](CallState& c, const Json& action) { c.sendPollAction(action); });
        window.onView = with([](CallState& c, std::map<int, int> sizes) { c.setCallView(std::move(sizes)); });
        window.onCamera = with([](CallState& c, bool on) { c.setCustomerCamera(on, std::nullopt); });
        window.onShare = with([](CallState& c) { c.chooseShare(); });
        window.onChooseCamera = with([](CallState& c, const std::string& device) { c.setCustomerCamera(true, device); });
        window.onEnd = with([](CallState& c) { c.endCalls(); });
        window.onResume = with([](CallState& c) { c.resumeHeldCall(); });
        window.currentCamera = [weak]() -> std::optional<std::string> {
            auto control = weak.lock();
            return control ? control->calls.currentCustomerCamera() : std::nullopt;
        };
    }

private:
    std::weak_ptr<HostControl> control_;
};

}  // namespace

void fillHostCallWindow(HostController::Services& services, const std::shared_ptr<HostControl>& control) {
    services.callWindowSource = std::make_shared<CallStateWindowSource>(control);
    services.makeCallWindow = [] { return std::make_shared<ui::CallWindowView>(); };
}

DroppedFiles& hostDroppedFiles() {
    static auto* files = [] {
        auto queue = PrintQueue::system([](const PrintRequests::Job& job, std::function<void(bool)> done) {
            ui::askQuestion({"Print \u201C" + job.title + "\u201D?",
                             job.from + " sends a document to print on this computer's printer.", "Print", "Don't Print"},
                            std::move(done));
        });
        DroppedFiles::Parts parts;
        parts.capturedDisplay = [] {
            auto* h = HostController::current();
            return h ? h->displayID : 0u;
        };
        parts.pictureArea = [](std::uint32_t d) { return display::displayBounds(d); };
        parts.windowAt = [](display::Point at) {
            return windowlist::windowAtPoint(static_cast<int>(at.x), static_cast<int>(at.y), 0);
        };
        parts.dropTarget = [](const ControlledSession& s, double x, double y) -> std::optional<std::filesystem::path> {
            auto* h = HostController::current();
            return h ? h->dropFolder(s, x, y) : std::nullopt;
        };
        parts.downloadsFolder = [] { return paths::downloads(); };
        parts.ownPID = static_cast<int>(::getpid());
        parts.printer = std::move(queue);
        parts.noteOnce = [](const ControlledSession& s, const std::string& text) {
            if (auto* h = HostController::current()) h->sessionLog().addNote(s.logID, text);
        };
        return new DroppedFiles(std::move(parts));
    }();
    return *files;
}

}  // namespace kn
