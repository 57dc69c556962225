#include "viewer/toolbar/remote_health.h"

#include "app/notices/release_info.h"
#include "viewer/viewer_controller.h"

namespace kn {

std::optional<DeviceHealth> remoteHealth(const ViewerController& viewer) {
    const auto& info = viewer.session.remoteInfo;
    std::optional<std::string> version;
    if (info) {
        if (auto it = info->details.find("app_version"); it != info->details.end())
            if (const auto* text = it->second.string()) version = *text;
    }
    std::optional<DeviceHealth> health;
    if (viewer.remote.health) health = DeviceHealth::read(*viewer.remote.health).value_or(DeviceHealth{});
    else if (version && !viewer.call.group.lock() && viewer.mode() != ViewerController::Mode::call) health = DeviceHealth{};
    if (!health) return std::nullopt;
    return health->withApp(version, info ? releasePlatform(*info) : std::nullopt);
}

}  // namespace kn
