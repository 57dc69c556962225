#pragma once
// The viewer has one change slot: a view joins whoever listens already, and stops hearing once the
// view is gone.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "viewer/viewer_controller.h"

namespace kn {

inline void followViewerChanges(const std::weak_ptr<ViewerController>& weak, QObject* receiver,
                                std::function<void(const std::string&)> handler) {
    auto viewer = weak.lock();
    if (!viewer) return;
    auto earlier = std::move(viewer->onChange);
    viewer->onChange = [earlier = std::move(earlier), self = QPointer<QObject>(receiver),
                        handler = std::move(handler)](const std::string& property) {
        if (earlier) earlier(property);
        if (self) handler(property);
    };
}

}  // namespace kn
