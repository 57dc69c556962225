#include "connect/session/ui/drag_question.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>

#include "connect/session/session_manager.h"
#include "connect/session/ui/remote_window_controller.h"
#include "viewer/ui/session_window.h"

namespace kn {

std::optional<std::uint64_t> askSessionWindowDrag(const SessionManager& manager, std::function<void(DraggedItems)> answer) {
    if (QGuiApplication::mouseButtons() == Qt::NoButton) return std::nullopt;
    const QPoint at = QCursor::pos();
    const QWidget* active = QApplication::activeWindow();
    RemoteWindowController* chosen = nullptr;
    for (int pass = 0; pass < 2 && !chosen; ++pass)
        for (const auto& w : manager.windows()) {
            auto* c = dynamic_cast<RemoteWindowController*>(w.get());
            auto* window = c ? c->window() : nullptr;
            if (!window || !window->isVisible() || !c->viewer()) continue;
            if (pass == 0 ? window->frameGeometry().contains(at) : window == active) {
                chosen = c;
                break;
            }
        }
    if (!chosen) return std::nullopt;
    auto viewer = chosen->viewer();
    viewer->remoteTools.dragQuery = [answer = std::move(answer)](DraggedItems items) {
        if (answer) answer(std::move(items));
    };
    viewer->sendToRemote({{"t", "drag-query"}});
    return static_cast<std::uint64_t>(chosen->window()->winId());
}

}  // namespace kn
