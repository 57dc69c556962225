#pragma once
// A small window that follows the session serving one tool (tunnels, private network, browser, health
// check, telnet, e-mail check): progress while the session is made and accepted, then the tool as a
// panel here or in the tool's own window (this window then closes). The health check opened for a
// saved computer first shows what the computer last reported to the server. Each open window keeps its
// tool's key in SessionTools, so a session that only serves tools lives exactly as long as they do.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "viewer/toolbar/health_check.h"
#include "viewer/toolbar/session_tools.h"
#include "viewer/ui/health_panel_view.h"

class QVBoxLayout;

namespace kn {

class ViewerController;

class SessionToolWindow : public QWidget {
public:
    using Close = std::function<void()>;
    // Starts (or reuses) a session whose window stays hidden and calls back with its viewer.
    using Connect = std::function<void(std::function<void(std::shared_ptr<ViewerController>)>)>;

    // Slots filled at start-up; empty: not available.
    // The panel of tunnels, private network and health for the session; none for the other tools.
    static std::function<QWidget*(SessionTool, std::shared_ptr<ViewerController>, Close, QWidget*)>& makePanel();
    static std::function<QWidget*(std::shared_ptr<HealthCheck>, Close, QWidget*)>& makeReportedHealthPanel();
    // Opens the browser, telnet or e-mail check window of the session (their owners').
    static std::function<void(SessionTool, std::shared_ptr<ViewerController>)>& openToolWindow();
    // Sends the account request with the account token; false when nobody is signed in. The answer (none:
    // failed) comes on the main queue.
    static std::function<bool(const Json& body, int timeoutSeconds, std::function<void(std::optional<Json>)>)>& accountRequest();
    // Brings a session's hidden window forward (a password or a two-factor code is asked there).
    static std::function<void(ViewerController&)>& revealHiddenWindow();
    // Fills the two panel slots with this program's panels: the private network, the tunnels (hosting
    // the tunnels owner's sheet, none: empty), the session's health and the reported health.
    static void useSessionPanels(std::function<QWidget*(std::weak_ptr<ViewerController>, Close, QWidget*)> tunnelsSheet);
    // What the reported-health panel draws of a check now.
    static ReportedHealth reportedHealth(const HealthCheck& check);

    static SessionToolWindow* open(const std::shared_ptr<ViewerController>& viewer, SessionTool tool, std::string label,
                                   bool isWindows);
    static void openFromBook(SessionTool tool, std::string label, bool isWindows, Connect connect);
    static SessionToolWindow* openHealthFromBook(std::string remoteID, std::string label, bool isWindows,
                                                 std::optional<HealthCheck::HostApp> app, Connect connect);
    static const std::vector<QPointer<SessionToolWindow>>& openWindows();

    SessionTool tool() const { return tool_; }
    bool showsTool() const { return showsTool_; }
    bool isClosed() const { return closed_; }
    const std::string& progressKey() const { return lastProgress_; }
    int progressViews() const { return progressViews_; }
    const std::shared_ptr<HealthCheck>& check() const { return check_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    SessionToolWindow(SessionTool tool, std::string remoteID, std::string label, bool isWindows);
    void attach(const std::shared_ptr<ViewerController>& viewer);
    void update();
    void showProgress(const std::string& text, bool problem);
    void showTool(const std::shared_ptr<ViewerController>& viewer);
    void showContent(QWidget* content, bool resizable);
    void serverAnswered(bool found, const std::shared_ptr<HealthCheck>& check);
    void showReportedHealth(const std::shared_ptr<HealthCheck>& check);
    void refreshHealth();
    void connectAndAttach();
    void bringForward();

    SessionTool tool_;
    std::string remoteID_, label_;
    bool isWindows_;
    std::weak_ptr<ViewerController> viewer_;
    std::uint64_t watchRun_ = 0;  // changes of an earlier viewer's subscription are dropped
    bool showsTool_ = false, closed_ = false;
    std::string lastProgress_;
    int progressViews_ = 0;
    std::shared_ptr<HealthCheck> check_;
    Connect connect_;
    QVBoxLayout* stack_;
    QPointer<QWidget> content_;
};

}  // namespace kn
