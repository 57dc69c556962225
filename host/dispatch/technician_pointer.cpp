#include "host/dispatch/technician_pointer.h"

#include <cmath>

namespace kn {

display::Point TechnicianPointers::pointIn(const display::Rect& area, double x, double y) {
    return {area.minX() + area.width * x, area.minY() + area.height * y};
}

void TechnicianPointers::show(const ControlledSession& session, double x, double y, bool click) {
    if (!parts_.overlay || !parts_.pictureArea) return;
    // A point off the picture's plane would move the window nowhere sensible.
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    auto area = parts_.pictureArea();
    if (area.null || area.width <= 0 || area.height <= 0) return;
    parts_.overlay->move(session.id, session.technician.name, pointIn(area, x, y));
    if (click) parts_.overlay->click(session.id);
}

void TechnicianPointers::leave(const ControlledSession& session) {
    if (parts_.overlay) parts_.overlay->hide(session.id);
}

void TechnicianPointers::noteDragStart() {
    if (parts_.dragChangeCount) dragBaseline_ = parts_.dragChangeCount();
}

Json TechnicianPointers::dragFiles(const ControlledSession& session) const {
    Json items = Json::array();
    const bool allowed = parts_.mayDragFiles ? parts_.mayDragFiles(session) : false;
    // The same change count as at the mouse-down: no drag began since, so nothing is carried.
    if (allowed && parts_.dragChangeCount && parts_.draggedFiles && parts_.dragChangeCount() != dragBaseline_)
        for (const auto& file : parts_.draggedFiles()) {
            if (items.size() == kMaxDraggedFiles) break;
            items.push_back({{"path", file.path}, {"dir", file.folder}});
        }
    return Json{{"t", "drag-files"}, {"items", std::move(items)}};
}

void TechnicianPointers::answerDragQuestion(const std::shared_ptr<ControlledSession>& session) {
    Json answer = dragFiles(*session);
    const bool allowed = parts_.mayDragFiles && parts_.mayDragFiles(*session);
    if (!answer["items"].empty() || !allowed || !parts_.relayDragQuestion) return session->sendControl(answer);
    // One answer leaves per question: the other computer's, or the empty one after the wait.
    auto answered = std::make_shared<bool>(false);
    auto window = std::make_shared<std::uint64_t>(0);
    std::weak_ptr<ControlledSession> weak = session;
    auto relayed = parts_.relayDragQuestion([answered, window, weak](std::vector<DraggedFile> files) {
        auto asking = weak.lock();
        if (!asking || std::exchange(*answered, true)) return;
        Json items = Json::array();
        for (const auto& file : files) {
            if (items.size() == kMaxDraggedFiles) break;
            items.push_back({{"path", std::string(kRelayPrefix) + std::to_string(*window) + ":" + file.path}, {"dir", file.folder}});
        }
        asking->sendControl({{"t", "drag-files"}, {"items", std::move(items)}});
    });
    if (!relayed) return session->sendControl(answer);
    *window = *relayed;
    dispatch::mainQueue().asyncAfter(kRelayWait, [answered, weak, alive = std::weak_ptr<bool>(alive_)] {
        auto asking = weak.lock();
        if (alive.expired() || !asking || std::exchange(*answered, true)) return;
        asking->sendControl({{"t", "drag-files"}, {"items", Json::array()}});
    });
}

void TechnicianPointers::sessionEnded(const std::string& sessionID) {
    if (parts_.overlay) parts_.overlay->remove(sessionID);
}

void TechnicianPointers::install(ControlDispatcher& dispatcher) {
    dispatcher.on(ControlDispatcher::kShowPointer, [this](const ControlCall& c) {
        show(*c.session, c.values.number("x").value_or(NAN), c.values.number("y").value_or(NAN),
             c.values.boolean("click").value_or(false));
    });
    dispatcher.on("ml", [this](const ControlCall& c) { leave(*c.session); });
    dispatcher.on(ControlDispatcher::kDragBaseline, [this](const ControlCall&) { noteDragStart(); });
    dispatcher.on("drag-query", [this](const ControlCall& c) { answerDragQuestion(c.session); });
}

}  // namespace kn
