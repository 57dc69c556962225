#include "viewer/ui/session_tool_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "app/foundation/feature_usage.h"
#include "platform/dispatch/dispatch.h"
#include "viewer/ui/viewer_changes.h"
#include "viewer/ui/vpn_panel_view.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

std::vector<QPointer<SessionToolWindow>>& windows() {
    static std::vector<QPointer<SessionToolWindow>> open;
    std::erase_if(open, [](const auto& w) { return !w; });
    return open;
}

Feature bookFeature(SessionTool tool) {
    switch (tool) {
        case SessionTool::tunnels: return Feature::bookToolTunnels;
        case SessionTool::vpn: return Feature::bookToolVpn;
        case SessionTool::browser: return Feature::bookToolBrowser;
        case SessionTool::health: return Feature::bookToolHealth;
        case SessionTool::telnet: return Feature::bookToolTelnet;
        case SessionTool::mail: return Feature::bookToolMail;
    }
    return Feature::bookToolHealth;
}

void present(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

std::function<QWidget*(SessionTool, std::shared_ptr<ViewerController>, SessionToolWindow::Close, QWidget*)>&
SessionToolWindow::makePanel() {
    static std::function<QWidget*(SessionTool, std::shared_ptr<ViewerController>, Close, QWidget*)> slot;
    return slot;
}

std::function<QWidget*(std::shared_ptr<HealthCheck>, SessionToolWindow::Close, QWidget*)>& SessionToolWindow::makeReportedHealthPanel() {
    static std::function<QWidget*(std::shared_ptr<HealthCheck>, Close, QWidget*)> slot;
    return slot;
}

std::function<void(SessionTool, std::shared_ptr<ViewerController>)>& SessionToolWindow::openToolWindow() {
    static std::function<void(SessionTool, std::shared_ptr<ViewerController>)> slot;
    return slot;
}

std::function<bool(const Json&, int, std::function<void(std::optional<Json>)>)>& SessionToolWindow::accountRequest() {
    static std::function<bool(const Json&, int, std::function<void(std::optional<Json>)>)> slot;
    return slot;
}

std::function<void(ViewerController&)>& SessionToolWindow::revealHiddenWindow() {
    static std::function<void(ViewerController&)> slot;
    return slot;
}

const std::vector<QPointer<SessionToolWindow>>& SessionToolWindow::openWindows() { return windows(); }

ReportedHealth SessionToolWindow::reportedHealth(const HealthCheck& check) {
    const double now = std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count();
    return {check.title, check.health, check.progress, check.problem, check.ageText(now), check.refresh};
}

void SessionToolWindow::useSessionPanels(std::function<QWidget*(std::weak_ptr<ViewerController>, Close, QWidget*)> tunnelsSheet) {
    makePanel() = [tunnelsSheet = std::move(tunnelsSheet)](SessionTool tool, std::shared_ptr<ViewerController> viewer, Close close,
                                                           QWidget* parent) -> QWidget* {
        switch (tool) {
            case SessionTool::vpn: return new SessionVPNPanel(viewer, std::move(close), viewer->features.hidesWindow, parent);
            case SessionTool::tunnels: return new SessionTunnelsPanel(viewer, std::move(close), tunnelsSheet, parent);
            case SessionTool::health: return new SessionHealthPanel(viewer, std::move(close), parent);
            default: return nullptr;
        }
    };
    makeReportedHealthPanel() = [](std::shared_ptr<HealthCheck> check, Close close, QWidget* parent) -> QWidget* {
        auto* panel = new ReportedHealthPanel(reportedHealth(*check), std::move(close), parent);
        QPointer<ReportedHealthPanel> weak(panel);
        std::weak_ptr<HealthCheck> held = check;
        check->onChange = [weak, held] {
            auto c = held.lock();
            if (weak && c) weak->update(reportedHealth(*c));
        };
        return panel;
    };
}

SessionToolWindow::SessionToolWindow(SessionTool tool, std::string remoteID, std::string label, bool isWindows)
    : QWidget(nullptr, Qt::Window), tool_(tool), remoteID_(std::move(remoteID)), label_(std::move(label)), isWindows_(isWindows),
      stack_(new QVBoxLayout(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(toolWindowTitle(label_, tool_)));
    stack_->setContentsMargins(0, 0, 0, 0);
    resize(440, 150);
    if (auto* s = QApplication::primaryScreen()) move(s->availableGeometry().center() - rect().center());
}

SessionToolWindow* SessionToolWindow::open(const std::shared_ptr<ViewerController>& viewer, SessionTool tool, std::string label,
                                           bool isWindows) {
    if (!viewer) return nullptr;
    for (auto& w : windows())
        if (w->tool_ == tool && w->viewer_.lock() == viewer) {
            present(w);
            return w;
        }
    auto* window = new SessionToolWindow(tool, viewer->remoteID(), std::move(label), isWindows);
    windows().push_back(window);
    window->attach(viewer);
    // The tool may have opened its own window at once, which closed this one.
    if (window->closed_) return nullptr;
    present(window);
    return window;
}

void SessionToolWindow::openFromBook(SessionTool tool, std::string label, bool isWindows, Connect connect) {
    countFeature(bookFeature(tool));
    if (!connect) return;
    connect([tool, label = std::move(label), isWindows](std::shared_ptr<ViewerController> viewer) {
        open(viewer, tool, label, isWindows);
    });
}

SessionToolWindow* SessionToolWindow::openHealthFromBook(std::string remoteID, std::string label, bool isWindows,
                                                         std::optional<HealthCheck::HostApp> app, Connect connect) {
    countFeature(Feature::bookToolHealth);
    for (auto& w : windows())
        if (w->tool_ == SessionTool::health && w->remoteID_ == remoteID) {
            present(w);
            return w;
        }
    auto* window = new SessionToolWindow(SessionTool::health, remoteID, label, isWindows);
    window->connect_ = std::move(connect);
    windows().push_back(window);
    present(window);
    if (accountRequest() && makeReportedHealthPanel()) {
        window->showProgress("Loading…", false);
        auto check = HealthCheck::make(remoteID, label, isWindows, true, std::move(app));
        QPointer<SessionToolWindow> weak(window);
        const bool sent = accountRequest()(check->serverRequest(), HealthCheck::kServerTimeoutSeconds,
                                           [weak, check](std::optional<Json> answer) {
                                               check->takeServerAnswer(answer, [weak, check](bool found) {
                                                   if (weak) weak->serverAnswered(found, check);
                                               });
                                           });
        // Signed out meanwhile: a session asks the computer instead.
        if (!sent && !window->closed_) window->connectAndAttach();
    } else {
        window->connectAndAttach();
    }
    return window;
}

void SessionToolWindow::connectAndAttach() {
    if (!connect_) return;
    QPointer<SessionToolWindow> weak(this);
    connect_([weak](std::shared_ptr<ViewerController> viewer) {
        if (weak && !weak->closed_) weak->attach(viewer);
    });
}

void SessionToolWindow::attach(const std::shared_ptr<ViewerController>& viewer) {
    if (!viewer) return;
    if (auto old = viewer_.lock(); old && old != viewer) SessionTools::shared().toolClosed(*old, toolKey(tool_));
    viewer_ = viewer;
    SessionTools::shared().toolOpened(*viewer, toolKey(tool_));
    if (check_) check_->watch(viewer);
    const auto run = ++watchRun_;
    QPointer<SessionToolWindow> self(this);
    followViewerChanges(viewer, this, [self, run](const std::string& property) {
        // Delivered on the main run loop, so each delivery sees the changed value.
        dispatch::onMainRunLoop([self, run, property] {
            if (!self || self->watchRun_ != run || self->closed_) return;
            if (self->check_) self->check_->viewerChanged(property);
            self->update();
        });
    });
    update();
}

void SessionToolWindow::bringForward() {
    auto v = viewer_.lock();
    if (v && revealHiddenWindow()) revealHiddenWindow()(*v);
}

void SessionToolWindow::update() {
    auto v = viewer_.lock();
    if (check_) {
        if (!v) return;
        if (v->connect.twoFactorPrompt) bringForward();
        QPointer<SessionToolWindow> self(this);
        check_->sessionChanged(v, [self] {
            if (self) self->bringForward();
        });
        return;
    }
    const auto step = toolWindowStep(v.get(), showsTool_, isWindows_, label_);
    if (step.revealSessionWindow) bringForward();
    using Kind = ToolWindowStep::Kind;
    switch (step.kind) {
        case Kind::nothing: return;
        case Kind::close: close(); return;
        case Kind::progress: return showProgress(step.text, false);
        case Kind::problem:
            showsTool_ = false;
            return showProgress(step.text, true);
        case Kind::showTool: return showTool(v);
    }
}

void SessionToolWindow::showContent(QWidget* content, bool resizable) {
    if (content_) {
        // Out of the window at once (a later delete would leave it findable until the loop turns).
        content_->hide();
        stack_->removeWidget(content_);
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = content;
    stack_->addWidget(content);
    if (resizable) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        resize(content->sizeHint().expandedTo(QSize(200, 100)));
    } else {
        const int height = std::max(content->sizeHint().height(), 130);
        setFixedSize(440, height);
    }
}

void SessionToolWindow::showProgress(const std::string& text, bool problem) {
    const std::string key = text + (problem ? "!" : "");
    if (key == lastProgress_) return;
    lastProgress_ = key;
    ++progressViews_;
    auto* view = new QWidget(this);
    view->setObjectName("toolProgress");
    auto* stack = new QVBoxLayout(view);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(12);
    auto* name = new QLabel(QString::fromStdString(label_), view);
    auto bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    stack->addWidget(name);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    if (!problem) {
        auto* spinner = new QProgressBar(view);
        spinner->setRange(0, 0);  // busy
        spinner->setMaximumWidth(40);
        spinner->setTextVisible(false);
        row->addWidget(spinner);
    }
    auto* message = new QLabel(QString::fromStdString(text), view);
    message->setObjectName("toolProgressText");
    message->setWordWrap(true);
    message->setMaximumWidth(360);
    if (problem) message->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(message, 1);
    stack->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* button = new QPushButton(problem ? "Close" : "Cancel", view);
    if (problem) button->setDefault(true);
    else button->setShortcut(QKeySequence(Qt::Key_Escape));
    QObject::connect(button, &QPushButton::clicked, this, [this] { close(); });
    buttons->addWidget(button);
    stack->addLayout(buttons);
    showContent(view, false);
}

void SessionToolWindow::showTool(const std::shared_ptr<ViewerController>& viewer) {
    if (auto refusal = toolRefusal(*viewer, tool_, isWindows_)) return showProgress(*refusal, true);
    QPointer<SessionToolWindow> weak(this);
    Close close = [weak] {
        if (weak) weak->close();
    };
    switch (tool_) {
        case SessionTool::tunnels:
        case SessionTool::vpn:
        case SessionTool::health: {
            auto* panel = makePanel() ? makePanel()(tool_, viewer, close, this) : nullptr;
            if (!panel) return;
            showsTool_ = true;
            lastProgress_.clear();
            showContent(panel, true);
            return;
        }
        case SessionTool::browser:
        case SessionTool::telnet:
        case SessionTool::mail:
            showsTool_ = true;
            // The tool's own window keeps a key of its own before this one goes, so a hidden session lives on.
            if (openToolWindow()) openToolWindow()(tool_, viewer);
            this->close();
            return;
    }
}

void SessionToolWindow::serverAnswered(bool found, const std::shared_ptr<HealthCheck>& check) {
    if (closed_) return;
    if (found) return showReportedHealth(check);
    connectAndAttach();
}

void SessionToolWindow::showReportedHealth(const std::shared_ptr<HealthCheck>& check) {
    if (!makeReportedHealthPanel()) return connectAndAttach();
    QPointer<SessionToolWindow> weak(this);
    auto* panel = makeReportedHealthPanel()(check, [weak] {
        if (weak) weak->close();
    }, this);
    if (!panel) return connectAndAttach();
    check_ = check;
    check_->refresh = [weak] {
        if (weak) weak->refreshHealth();
    };
    if (check_->onChange) check_->onChange();
    showsTool_ = true;
    lastProgress_.clear();
    showContent(panel, true);
}

void SessionToolWindow::refreshHealth() {
    if (!check_) return;
    auto v = viewer_.lock();
    if (v && v->session.phase.kind == ViewerController::Phase::Kind::connected) return check_->ask(v);
    check_->showConnecting();
    connectAndAttach();
}

void SessionToolWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (!event->isAccepted() || closed_) return;
    closed_ = true;
    ++watchRun_;  // the subscription's later deliveries do nothing
    if (check_) {
        check_->stop();
        check_->onChange = nullptr;
        check_->refresh = nullptr;
    }
    std::erase_if(windows(), [this](const auto& w) { return w == this; });
    if (auto v = viewer_.lock()) SessionTools::shared().toolClosed(*v, toolKey(tool_));
}

}  // namespace kn
