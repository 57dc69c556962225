#pragma once
// The parts of the host controller that this computer's desktop provides: the customer's banner, one
// cover for privacy mode and the technician's lock, the injector's steps at a session's end, idle time,
// the screen lock, the clipboard's clearing, the wallpaper left out of pictures and the cursor tracker;
// and the quit's wait for the host's farewells.

#include <memory>

#include "app/lifecycle/app_hooks.h"
#include "host/controller/host_controller.h"
#include "host/dispatch/local_cover.h"
#include "host/input/input_injector.h"
#include "platform/clipboard/clipboard.h"

namespace kn {

// Fills the controller's services (the injector and the clipboard may be none) and answers the cover,
// which the lock with a message uses too. The parts live as long as the process.
std::shared_ptr<LocalCover> fillHostParts(HostController::Services& services, InputInjector* injector,
                                          clipboard::Clipboard* board);

// The customer's microphone and camera, the sessions' sound outlets and the lip-sync stamps.
void fillHostSound(HostController::Services& services);

// The quit waits for the host controller's farewells, besides whatever waited before.
void waitForHostFarewells(AppHooks& hooks);

}  // namespace kn
