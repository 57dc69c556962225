#include "app/wire_call_host.h"

#include <algorithm>

#include "connect/session/session_manager.h"
#include "app/ui/call_share_views.h"
#include "connect/session/ui/drag_question.h"

namespace kn {

CallHostParts hostCallParts() {
    CallHostParts parts;
    // The share's picker and note; the call window's own number comes with the call window.
    parts.showSharePicker = [](std::set<std::uint64_t> excluded, std::function<void(std::optional<hostside::ShareCandidate>)> picked) {
        ui::SharePickerView::present(std::move(excluded), std::move(picked));
    };
    parts.showSharingNote = [](const std::string& text, std::function<void()> onStop) { ui::SharingNoteView::showNote(text, std::move(onStop)); };
    parts.hideSharingNote = [] { ui::SharingNoteView::hideNote(); };
    parts.callWindows = [] {
        std::set<std::uint64_t> out;
        if (auto n = ui::SharePickerView::openNumber()) out.insert(*n);
        if (auto n = ui::SharingNoteView::shownNumber()) out.insert(*n);
        return out;
    };
    parts.hasSessionManager = [] { return SessionManager::current() != nullptr; };
    parts.groupCalls = [] {
        std::vector<CarriedGroupCall> out;
        if (auto* manager = SessionManager::current())
            for (const auto& g : manager->groups()) out.push_back({g->callID, g->epoch, g->isOver});
        return out;
    };
    parts.noteCallHub = [](const std::string& call, const std::string& hub) {
        if (auto* manager = SessionManager::current()) manager->inviteHubChanged(call, hub);
    };
    parts.letGoToNewerHub = [](const std::string& call, int epoch, const std::string& technician, const std::string& hub) {
        auto* manager = SessionManager::current();
        if (!manager) return;
        // A copy of the list: letting go may change the manager's calls.
        auto groups = manager->groups();
        for (const auto& g : groups)
            if (g->callID == call && g->epoch < epoch) g->letGoToNewerHub(technician, hub);
    };
    // The takeover reads the whole plan message; the people the host left out and the polls it took in
    // later are the host's.
    parts.takeOverCall = [](const HubPlan& plan, int epoch, bool hubLost, std::function<void()> done) {
        auto* manager = SessionManager::current();
        if (!manager) return;
        auto taken = callHubPlanFrom(plan.message);
        std::erase_if(taken.people, [&](const CallHubPlan::Person& p) {
            return std::none_of(plan.people.begin(), plan.people.end(), [&](const HubPlan::Person& k) { return k.id == p.id; });
        });
        if (plan.polls) taken.polls = plan.polls;
        manager->takeOverAsHub(taken, epoch, hubLost, std::move(done));
    };
    return parts;
}

void fillBackupVoiceStop(HostController::Services& services) {
    services.stopBackupVoice = [] {
        auto* c = HostController::current();
        if (auto voice = c ? c->backupVoice() : nullptr) voice->stop();
    };
}

std::optional<std::uint64_t> relayDragQuestion(std::function<void(std::vector<DraggedFile>)> answer) {
    auto* manager = SessionManager::current();
    if (!manager) return std::nullopt;
    return askSessionWindowDrag(*manager, [answer = std::move(answer)](DraggedItems items) {
        std::vector<DraggedFile> files;
        for (auto& [path, folder] : items) files.push_back({std::move(path), folder});
        answer(std::move(files));
    });
}

}  // namespace kn
