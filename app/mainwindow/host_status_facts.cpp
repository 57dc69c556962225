#include "app/mainwindow/host_status_facts.h"

#include "app/mainwindow/session_cards.h"
#include "connect/session/session_manager.h"
#include "connect/signaling_client.h"
#include "host/controller/host_controller.h"
#include "platform/defaults/user_defaults.h"

namespace kn {

StatusFacts hostStatusFacts(const HostController* host, const UserDefaults& defaults) {
    StatusFacts f;
    // Absent keys read as their defaults: time and cost on, seconds off.
    f.showsTime = !defaults.object("menuBarShowsTime").has_value() || defaults.boolean("menuBarShowsTime");
    f.showsSeconds = defaults.boolean("menuBarShowsSeconds");
    if (!host) return f;
    f.hostID = host->id;
    switch (host->status) {
    case HostController::Status::connecting: f.status = StatusFacts::Status::connecting; break;
    case HostController::Status::online: f.status = StatusFacts::Status::online; break;
    case HostController::Status::offline: f.status = StatusFacts::Status::offline; break;
    }
    f.unattendedEnabled = host->unattendedEnabled;
    f.screenHidden = host->screenHidden;
    for (const auto& s : noticedSessions(host->sessions)) {
        StatusFacts::HostSessionFacts one;
        one.technician = s->technician.displayName();
        one.screen = s->mode == ControlledSession::Mode::screen;
        f.noticed.push_back(std::move(one));
    }
    return f;
}

void addTechnicianSessions(StatusFacts& facts, const SessionManager* manager, const UserDefaults& defaults,
                           const ViewerController* front, dispatch::TimePoint now,
                           std::vector<std::weak_ptr<ViewerController>>* listed) {
    if (!manager) return;
    const bool idInstead = defaults.boolean("showIDInsteadOfAlias");
    for (const auto& tracked : manager->viewers()) {
        const ViewerController& v = *tracked.viewer;
        StatusFacts::TechnicianSession row;
        row.remoteID = v.remoteID();
        row.computer = v.session.remoteInfo && !idInstead ? v.session.remoteInfo->title() : groupedID(v.remoteID());
        row.connected = v.session.phase.kind == ViewerController::Phase::Kind::connected;
        row.elapsed = v.connect.connectedBefore;
        if (v.connect.connectedSince)
            row.elapsed += std::chrono::duration<double>(now - *v.connect.connectedSince).count();
        row.front = &v == front;
        facts.viewers.push_back(std::move(row));
        if (listed) listed->push_back(tracked.viewer);
    }
}

}  // namespace kn
