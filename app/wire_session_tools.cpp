// The session tool windows' two program slots: account requests with the signed-in technician's token
// (the reported health of a saved computer), and the tools that open a window of their own. Only the
// browser through the remote computer has a window in this program; the telnet and e-mail check windows
// have none, so choosing them says so in the log and opens nothing.

#include "account/account_api.h"
#include "account/account_store.h"
#include "app/wiring.h"
#include "platform/log/log.h"
#include "viewer/ui/session_tool_window.h"
#include "viewer/viewer_controller.h"

namespace kn {

void wireSessionTools() {
    SessionToolWindow::accountRequest() = [](const Json& body, int timeoutSeconds, std::function<void(std::optional<Json>)> done) {
        auto store = AccountStore::current();
        if (!store || !accountToken()) return false;
        store->accountRequest(body, true, std::nullopt, timeoutSeconds, [done = std::move(done)](AccountAnswer answer) {
            done(answer ? std::optional<Json>(std::move(*answer)) : std::nullopt);
        });
        return true;
    };
    SessionToolWindow::openToolWindow() = [](SessionTool tool, std::shared_ptr<ViewerController> viewer) {
        if (!viewer) return;
        switch (tool) {
            case SessionTool::browser: viewer->openRemoteBrowser(""); return;
            case SessionTool::telnet: log::write("viewer", "the telnet window is not part of this program"); return;
            case SessionTool::mail: log::write("viewer", "the e-mail check window is not part of this program"); return;
            default: return;
        }
    };
}

}  // namespace kn
