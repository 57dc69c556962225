#pragma once
// The session manager on viewers with fake services and real screen-session windows, for the tests of
// the windows and of what starts sessions through the manager. Include it before any Qt header: the
// viewer's fakes have members that Qt's keywords would rename.

#include "viewer/viewer_test_fixture.h"

#include <QApplication>

#include "connect/session/ui/remote_window_controller.h"

namespace kn::test {

struct SessionWindows : ViewerParts {
    dispatch::ManualClock clock;
    std::vector<fakes::Link*> links;
    std::vector<std::weak_ptr<RemoteWindowController>> windows;
    std::unique_ptr<SessionManager> manager;

    // `more` adds to the services before the manager is made.
    void makeManager(const std::function<void(SessionManagerServices&)>& more = {}) {
        fx.links->makeLink = [this] {
            auto l = std::make_unique<fakes::Link>();
            links.push_back(l.get());
            return l;
        };
        (void)defaults.set("hostID", Json("555666777"));
        (void)defaults.set("hostToken", Json("host-token"));
        SessionManagerServices s;
        s.makeViewer = [this](const std::string& id, const TechnicianProfile& profile, ViewerController::Mode mode,
                              std::optional<AccessKey> key) {
            return ViewerController::make(id, profile, mode, std::move(key), fx.services(), defaults);
        };
        s.makeWindow = [this](const std::shared_ptr<ViewerController>& v,
                              const SessionStart& start) -> std::shared_ptr<SessionWindow> {
            auto window = std::make_shared<RemoteWindowController>(v, start, false);
            windows.push_back(window);
            return window;
        };
        if (more) more(s);
        manager = std::make_unique<SessionManager>(std::move(s));
    }
    // The manager goes first, then the windows it let go.
    void dropManager() {
        manager.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QPointer<ui::SessionWindow> windowOf(std::size_t i) const {
        auto controller = windows.at(i).lock();
        return controller ? controller->window() : nullptr;
    }
};

}  // namespace kn::test
