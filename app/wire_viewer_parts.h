#pragma once
// What the host's other messages reach in the program: the call half of the session controller and the
// colour test, which reads the received picture with PictureColorKit.

#include <memory>

#include "viewer/viewer_color_test.h"
#include "viewer/viewer_messages.h"

namespace kn {

ViewerMessages::Parts viewerMessageParts();
// The session's colour test, made on first use (its window starts it); one per viewer.
std::shared_ptr<ViewerColorTest> colorTestFor(const std::shared_ptr<ViewerController>& viewer);

}  // namespace kn
