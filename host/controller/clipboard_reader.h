#pragma once
// The controller's clipboard read over this computer's clipboard.

#include "host/controller/host_controller.h"
#include "platform/clipboard/clipboard.h"

namespace kn {

// Only the change count when nothing changed since the known count, while the screen is hidden, or when
// the content is a technician's own (marked); otherwise files over an image over text. Any thread.
ClipboardRead readClipboardFrom(clipboard::Clipboard& board, std::int64_t knownCount, bool curtain);

}  // namespace kn
