#include "app/session_pane_services.h"

#include "account/account_store.h"
#include "host/controller/data_limits.h"
#include "picture/store/shared_tile_store.h"
#include "platform/notify/notification_center.h"

namespace kn {

// Recordings are not pruned from here yet: that belongs to the recordings' own clean-up.
ui::SessionPaneServices sessionPaneServices() {
    ui::SessionPaneServices services;
    services.dataLimitChanged = [] { NotificationCenter::shared().post(dataLimitChangedNotification); };
    services.cacheUsage = [](std::function<void(std::int64_t)> done) { SharedTileStore::reportDiskUsage(std::move(done)); };
    services.applyCacheSize = [] { SharedTileStore::applySizeSetting(); };
    services.emptyCache = [](std::function<void()> done) { SharedTileStore::empty(std::move(done)); };
    services.teamRecording = []() -> std::optional<SessionPane::TeamRecording> {
        auto store = AccountStore::current();
        if (!store || !store->policy()) return std::nullopt;
        return SessionPane::TeamRecording{store->policy()->recordSessions, store->policy()->recordingDays};
    };
    return services;
}

}  // namespace kn
