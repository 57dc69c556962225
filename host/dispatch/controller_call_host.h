#pragma once
// The call handlers' view of the current host controller and its host sessions. The customer's camera
// is a camera source (V4L2 unless the parts give another), the share reads the X screen, and both go to
// the technicians through the host sessions' camera and share senders. The call window, the share
// picker and the sharing note are reached through the parts (empty: none here), as are the session
// manager's group calls (empty: none carried here, so a takeover keeps its plan). The backup voice is
// the controller's. The server probe is the link's status request.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/dispatch/call_host.h"
#include "host/dispatch/call_media.h"

namespace kn {

struct CallHostParts {
    // The camera's frame source by device (empty: V4L2), and the share's screen reading.
    hostside::DeviceCallCamera::SourceMaker cameraSource;
    hostside::ScreenCallShare::Parts share;

    // The customer's call window: whether it is open, and the window numbers of it, the share picker
    // and the sharing note (left out of the share). Its refresh is the controller's service.
    std::function<bool()> callWindowOpen;
    std::function<std::set<std::uint64_t>()> callWindows;
    std::function<void(std::set<std::uint64_t> excluded, std::function<void(std::optional<hostside::ShareCandidate>)> picked)>
        showSharePicker;
    std::function<void(const std::string& text, std::function<void()> onStop)> showSharingNote;
    std::function<void()> hideSharingNote;

    // The session manager's group calls; empty: no session manager.
    std::function<bool()> hasSessionManager;
    std::function<std::vector<CarriedGroupCall>()> groupCalls;
    std::function<void(const std::string& call, const std::string& hub)> noteCallHub;
    std::function<void(const std::string& call, int epoch, const std::string& technician, const std::string& hub)> letGoToNewerHub;
    std::function<void(const HubPlan& plan, int epoch, bool hubLost, std::function<void()> done)> takeOverCall;
};

std::shared_ptr<CallHost> controllerCallHost(CallHostParts parts = {});

}  // namespace kn
