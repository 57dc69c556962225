#pragma once
// The send paths of a session's viewer as the screen view's input sink: key, button and wheel
// messages on the reliable path, moves and "ml" on the pointer path. The hooks hold the viewer weakly,
// so a window outliving its session sends nothing. (Link kn_viewer where this is used.)

#include <memory>

#include "viewer/screen/remote_screen_input.h"
#include "viewer/viewer_controller.h"

namespace kn {

inline InputSink inputSinkFor(const std::shared_ptr<ViewerController>& viewer) {
    std::weak_ptr<ViewerController> weak = viewer;
    InputSink sink;
    sink.sendToRemote = [weak](Json message) {
        if (auto v = weak.lock()) v->sendToRemote(std::move(message));
    };
    sink.sendPointerMessage = [weak](Json message) {
        if (auto v = weak.lock()) v->sendPointerMessage(message);
    };
    return sink;
}

}  // namespace kn
