#include "viewer/ui/session_hooks.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "connect/signaling_client.h"
#include "platform/text/uuid.h"
#include "viewer/ui/annotation_canvas.h"
#include "viewer/ui/screen_text_window.h"
#include "viewer/ui/session_sheets_view.h"
#include "viewer/ui/session_tool_window.h"
#include "viewer/ui/session_window.h"
#include "viewer/ui/stats_card_view.h"
#include "viewer/ui/system_info_view.h"
#include "viewer/ui/viewer_changes.h"
#include "viewer/ui/vpn_panel_view.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

ViewMode screenMode(ViewerController::ViewMode mode) {
    switch (mode) {
    case ViewerController::ViewMode::fit: return ViewMode::fit;
    case ViewerController::ViewMode::fill: return ViewMode::fill;
    case ViewerController::ViewMode::original: return ViewMode::original;
    }
    return ViewMode::fit;
}

ViewerController::ViewMode viewerMode(ViewMode mode) {
    switch (mode) {
    case ViewMode::fit: return ViewerController::ViewMode::fit;
    case ViewMode::fill: return ViewerController::ViewMode::fill;
    case ViewMode::original: return ViewerController::ViewMode::original;
    }
    return ViewerController::ViewMode::fit;
}

std::string computerName(const ViewerController& v) {
    return v.session.remoteInfo ? v.session.remoteInfo->computer : groupedID(v.remoteID());
}

void bringToFront(QWidget* w, bool activate = true) {
    if (!w) return;
    w->show();
    w->raise();
    if (activate) w->activateWindow();
}

void count(const std::weak_ptr<ViewerController>& weak, const char* feature) {
    if (auto v = weak.lock(); v && v->services.features) v->services.features->count(feature);
}

}  // namespace

namespace {

// Calls `shown` each time the watched window shows.
class ShowWatch final : public QObject {
public:
    ShowWatch(QObject* parent, std::function<void()> shown) : QObject(parent), shown_(std::move(shown)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Show && shown_) shown_();
        return false;
    }

private:
    std::function<void()> shown_;
};

}  // namespace

void SessionWindowHooks::attach(ui::SessionWindow& window, StatsCardView* stats) {
    window_ = &window;
    stats_ = stats;
    RemoteScreenView& screen = window.screenView();
    std::weak_ptr<ViewerController> weak = viewer_;
    // A zoom of the view (menu, keys, pinching) is the viewer's zoom; one that leaves the fitted view
    // changes the viewer's mode, which tells the host.
    screen.onZoomChange = [weak](double zoom) {
        auto v = weak.lock();
        if (!v || v->view.zoom == zoom) return;
        v->view.zoom = zoom;
        if (v->onChange) v->onChange("zoom");
    };
    screen.onViewModeChange = [weak](ViewMode mode) {
        auto v = weak.lock();
        if (v && v->view.viewMode != viewerMode(mode)) v->setViewMode(viewerMode(mode));
    };
    QPointer<RemoteScreenView> view(&screen);
    followViewerChanges(viewer_, &screen, [weak, view](const std::string& property) {
        if (property != "viewMode" || !view) return;
        if (auto v = weak.lock()) view->applyViewMode(screenMode(v->view.viewMode));
    });
    if (auto v = viewer_.lock()) screen.applyViewMode(screenMode(v->view.viewMode));

    // The remote computer's shortcuts and swipes, by the session's settings.
    auto setting = [weak](const char* key) -> std::optional<Json> {
        auto v = weak.lock();
        return v && v->session.defaults ? v->session.defaults->object(key) : std::nullopt;
    };
    screen.transmitShortcuts = [setting] {
        auto on = setting("transmitShortcuts");
        return !on || !on->is_boolean() || on->get<bool>();
    };
    QPointer<ui::SessionWindow> shown(&window);
    screen.swipesGoRemote = [setting, shown] {
        auto when = setting("trackpadSwipes");
        return swipesGoRemote(when && when->is_string() ? when->get<std::string>() : "fullScreen", shown && shown->isFullScreen());
    };
    screen.onSpaceAction = [weak](const std::string& raw) {
        using A = ViewerController::SpaceAction;
        auto v = weak.lock();
        if (!v) return;
        for (A action : {A::missionControl, A::appWindows, A::desktop, A::launchpad, A::left, A::right})
            if (toString(action) == raw) return v->sendSpaceAction(action);
    };
    // Closing the window while tools use the session only hides it.
    if (!window.hasOpenTools)
        window.hasOpenTools = [weak] {
            auto v = weak.lock();
            return v && SessionTools::shared().hasOpenTools(*v);
        };
    if (!window.onHiddenForTools)
        window.onHiddenForTools = [weak] {
            if (auto v = weak.lock()) v->features.hidesWindow = true;
        };
    // Shown again: the session is the technician's again, not only its tools'.
    window.installEventFilter(new ShowWatch(&window, [weak] {
        if (auto v = weak.lock()) v->features.hidesWindow = false;
    }));
    if (!SessionToolWindow::makePanel()) SessionToolWindow::useSessionPanels(tunnelsSheet);
    // Remote files dragged out of the view, through the session's file channel.
    screen.filesRefused = [weak] {
        auto v = weak.lock();
        if (!v) return true;
        auto it = v->session.remotePermissions.find("files");
        return it != v->session.remotePermissions.end() && !it->second;
    };
    screen.onDragQuery = [weak](std::function<void(std::vector<RemoteDragFile>)> answer) {
        auto v = weak.lock();
        if (!v) return;
        v->remoteTools.dragQuery = [answer = std::move(answer)](std::vector<std::pair<std::string, bool>> items) {
            std::vector<RemoteDragFile> files;
            for (auto& [path, dir] : items) files.push_back({std::move(path), dir});
            answer(std::move(files));
        };
        v->sendToRemote({{"t", "drag-query"}});
    };
    screen.onDragCancel = [weak] {
        if (auto v = weak.lock()) v->sendToRemote({{"t", "drag-cancel"}});
    };
    screen.fetchDragFiles = [weak](std::vector<std::string> paths, std::string folder, std::function<void(std::vector<std::string>)> done) {
        auto v = weak.lock();
        if (!v || !v->services.files) return done({});
        v->services.files->fetchClipFiles(paths, folder, std::move(done));
    };
    attachDrawing(screen);
    attachPrintJobs(window);
    // The computer's browser windows come back 2 s after the session first connected with its facts.
    followViewerChanges(viewer_, &window, [this](const std::string& property) {
        if (property == "phase" || property == "remoteInfo") checkSavedTabs();
    });
    // The point colours window comes up without taking the focus.
    if (auto v = viewer_.lock()) v->drawing.onPointColors = [this, owner = QPointer<QWidget>(&window)] {
        if (owner) bringToFront(side(SideWindow::pointColors, true), false);
    };
    // Hidden because only tools use the session: the side windows that close with it go too.
    window.onHiddenForTools = [this, owner = QPointer<QWidget>(&window), earlier = window.onHiddenForTools] {
        if (earlier) earlier();
        if (!owner) return;
        for (auto kind : {SideWindow::files, SideWindow::chat, SideWindow::manage, SideWindow::colorTest, SideWindow::pointColors})
            if (auto* w = sideWindow(kind)) w->close();
    };
    // A two-factor code asked for by the remote computer, on the window as a sheet.
    QPointer<QWidget> owner(&window);
    followViewerChanges(viewer_, &window, [this, weak, owner](const std::string& property) {
        auto v = weak.lock();
        if (property != "twoFactorPrompt" || !v || !v->connect.twoFactorPrompt || v->connect.twoFactorPrompt->empty()) return;
        dispatch::mainQueue().async([this, weak, owner] {
            auto v = weak.lock();
            if (!v || !owner || askingTwoFactor_ || !v->connect.twoFactorPrompt) return;
            const std::string prompt = *v->connect.twoFactorPrompt;
            v.reset();  // the sheet runs a loop of its own; the session may end meanwhile
            askingTwoFactor_ = true;
            auto code = askTwoFactor ? askTwoFactor(prompt) : twoFactorSheet(owner, prompt);
            askingTwoFactor_ = false;
            if (auto viewer = weak.lock(); viewer && viewer->connect.twoFactorPrompt) viewer->twoFactorAnswered(code);
        });
    });
    window.barsByShortcut = [setting] {
        auto mode = setting("fullScreenBars");
        return mode && mode->is_string() && mode->get<std::string>() == "shortcut";
    };
}

// Drawing on the customer's screen: the view's tool and pen follow the viewer's, its strokes go to the
// viewer (which keeps them and tells the host), and the canvas over the picture shows the viewer's strokes.
void SessionWindowHooks::attachDrawing(RemoteScreenView& screen) {
    std::weak_ptr<ViewerController> weak = viewer_;
    QPointer<RemoteScreenView> view(&screen);
    AnnotationCanvas& canvas = screen.annotationCanvas();
    auto follow = [weak, view] {
        auto v = weak.lock();
        if (!v || !view) return;
        view->annotating = v->shown.annotating;
        view->annotationTool = v->shown.annotationTool;
    };
    follow();
    followViewerChanges(viewer_, &screen, [follow, weak, view](const std::string& property) {
        if (property == "annotating" || property == "annotationTool") follow();
        if (property == "annotations" && view) view->annotationCanvas().modelChanged();
    });
    auto publish = [](ViewerController& v) {
        v.shown.strokeCount = v.drawing.annotations.strokes().size();
        if (v.onChange) v.onChange("annotations");
    };
    screen.onDrawPoint = [weak](const std::string& phase, double x, double y) {
        if (auto v = weak.lock()) v->drawPoint(phase == "down" ? 0 : phase == "drag" ? 1 : 2, x, y);
    };
    screen.onDrawShape = [weak](const std::vector<ViewPoint>& points) {
        auto v = weak.lock();
        if (!v) return;
        std::vector<std::pair<double, double>> fractions;
        for (const auto& p : points) fractions.emplace_back(p.x, p.y);
        v->drawShape(fractions);
    };
    // The shape being dragged shows here only; the host gets it once it is finished.
    screen.onDrawPreview = [weak, publish](const std::vector<ViewPoint>& points) {
        auto v = weak.lock();
        if (!v) return;
        auto& preview = v->drawing.annotations.preview;
        if (points.empty()) {
            if (!preview) return;
            preview.reset();
        } else {
            AnnotationStroke stroke{"preview", {}, v->shown.annotationColor, std::nullopt, false};
            for (const auto& p : points) stroke.points.emplace_back(p.x, p.y);
            preview = std::move(stroke);
        }
        publish(*v);
    };
    screen.onErase = [weak](const std::string& id) {
        if (auto v = weak.lock()) v->removeStrokes({id});
    };
    screen.drawnStrokes = [weak] {
        std::vector<DrawnStroke> shown;
        auto v = weak.lock();
        if (!v) return shown;
        for (const auto& s : v->drawing.annotations.strokes()) {
            DrawnStroke d{s.id, {}};
            for (const auto& [x, y] : s.points) d.points.push_back({x, y});
            shown.push_back(std::move(d));
        }
        return shown;
    };
    canvas.strokes = [weak] {
        std::vector<AnnotationStroke> all;
        auto v = weak.lock();
        if (!v) return all;
        all = v->drawing.annotations.strokes();
        if (v->drawing.annotations.preview) all.push_back(*v->drawing.annotations.preview);
        return all;
    };
    canvas.onFadeTick = [weak, publish](double now) {
        auto v = weak.lock();
        if (v && v->drawing.annotations.removeFaded(now)) publish(*v);
    };
    canvas.modelChanged();
}

// Print jobs that the remote computer sends here: queued by the printing part over this window; its
// answer goes back as "print-result", and a printed job is noted in the session log's entry.
void SessionWindowHooks::attachPrintJobs(ui::SessionWindow& window) {
    auto v = viewer_.lock();
    if (!v || !showPrintJob) return;  // nobody prints here: the viewer drops the jobs itself
    std::weak_ptr<ViewerController> weak = viewer_;
    QPointer<QWidget> owner(&window);
    auto show = showPrintJob;
    auto note = sessionLogAddToNote;
    v->features.onPrintJob = [weak, owner, show, note](const std::filesystem::path& file, const std::string& title) {
        auto v = weak.lock();
        if (!v || !owner) return;
        PrintJob job{file, title, computerName(*v), v->remoteID(), {}};
        job.answer = [weak, title, from = job.from, note](bool printed, std::optional<std::string> printer) {
            auto v = weak.lock();
            if (!v) return;
            v->sendToRemote({{"t", "print-result"}, {"title", title}, {"printed", printed}, {"printer", printer.value_or("")}});
            if (printed && note && v->book.logID) note(*v->book.logID, "Printed here from " + from + ": “" + title + "”");
        };
        show(std::move(job), owner);
    };
}

// "Quick Note…": a line for the session log's entry of this session, as a sheet on the window.
void SessionWindowHooks::quickNote() {
    auto v = viewer_.lock();
    if (!v) return;
    if (v->services.features) v->services.features->count("quick_note");
    if (!window_ || window_->findChild<QuickNoteView*>(QString(), Qt::FindDirectChildrenOnly)) return;
    if (!v->book.logID) {
        v->showNotice("Notes are kept in the session log, which is off for support you give: Settings → Access.", std::chrono::seconds(8));
        return;
    }
    std::weak_ptr<ViewerController> weak = viewer_;
    auto note = sessionLogNote;
    auto* sheet = new QuickNoteView(window_, [weak, note](std::optional<std::string> text, bool task) {
        auto v = weak.lock();
        if (!v || !text || !v->book.logID) return;
        if (note) note(*v->book.logID, *text, task);
        v->showNotice(task ? "Task noted – it stays open in the session log until you tick it off (Notes)." : "Noted in the session log.",
                      std::chrono::seconds(4));
    });
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    QObject::connect(sheet, &QDialog::finished, sheet, &QWidget::close);
    sheet->open();
}

QWidget* SessionWindowHooks::sideWindow(SideWindow kind) const {
    auto it = sideWindows_.find(kind);
    return it == sideWindows_.end() ? nullptr : it->second.data();
}

QWidget* SessionWindowHooks::side(SideWindow kind, bool make) {
    if (auto* made = sideWindow(kind)) return made;
    if (!make || !makeSideWindow || !window_) return nullptr;
    const bool closesWithWindow = kind != SideWindow::notes && kind != SideWindow::terminal;
    QWidget* made = makeSideWindow(kind, viewer_, closesWithWindow ? window_.data() : nullptr);
    if (made) sideWindows_[kind] = made;
    return made;
}

// "Color Test…": one window per session window, and a new test on every request.
void SessionWindowHooks::openColorTest() {
    auto v = viewer_.lock();
    if (!v || !window_) return;
    bringToFront(side(SideWindow::colorTest, true));
    v->startColorTest();
}

void SessionWindowHooks::openFiles() {
    if (!sideWindow(SideWindow::files)) count(viewer_, "file_browser");
    bringToFront(side(SideWindow::files, true));
}

// Chat and notes toggle: shown, they go; otherwise they come to the front.
void SessionWindowHooks::openChat() {
    auto* chat = side(SideWindow::chat, true);
    if (chat && chat->isVisible()) chat->hide();
    else bringToFront(chat);
}

void SessionWindowHooks::checkSavedTabs() {
    auto v = viewer_.lock();
    if (!v || tabsChecked_ || !window_ || v->session.phase.kind != ViewerController::Phase::Kind::connected || !v->session.remoteInfo)
        return;
    tabsChecked_ = true;
    if (!hasSavedTabs || !reopenSavedTabs || !hasSavedTabs(v->remoteID())) return;
    std::weak_ptr<ViewerController> weak = viewer_;
    dispatch::mainQueue().asyncAfter(kTabsWait, [weak, reopen = reopenSavedTabs] {
        auto v = weak.lock();
        if (!v || !v->session.remoteInfo) return;
        auto control = v->session.remotePermissions.find("control");
        if (control != v->session.remotePermissions.end() && !control->second) return;
        const auto& info = *v->session.remoteInfo;
        if (info.hasAppVersion(info.isWindows() ? "0.20.26" : "0.20.185")) reopen(v);
    });
}

void SessionWindowHooks::saveComputer() {
    auto v = viewer_.lock();
    if (!v) return;
    const double now = std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count();
    ComputerEntry entry{text::newUuidText(), v->remoteID(), v->session.remoteInfo ? v->session.remoteInfo->computer : "",
                        v->session.remoteInfo, now, now};
    count(viewer_, "computer_added_session");
    if (saveEntry) saveEntry(entry);
    if (v->session.accessKey && storeEntryPassword) storeEntryPassword(entry.id, *v->session.accessKey);
}

void SessionWindowHooks::chatMessageArrived() {
    if (playSound) playSound("Ping");
    bringToFront(side(SideWindow::chat, true), false);
}

void SessionWindowHooks::openNotes() {
    if (!sideWindow(SideWindow::notes)) count(viewer_, "notes_panel");
    auto* notes = side(SideWindow::notes, true);
    if (notes && notes->isVisible()) notes->hide();
    else bringToFront(notes);
}

void SessionWindowHooks::openManage() { bringToFront(side(SideWindow::manage, true)); }

// The terminal: an open one comes forward; a new one is counted and logged.
void SessionWindowHooks::openTerminal() {
    if (auto* open = sideWindow(SideWindow::terminal); open && open->isVisible()) return bringToFront(open);
    auto* terminal = side(SideWindow::terminal, true);
    if (!terminal) return;
    bringToFront(terminal);
    count(viewer_, "terminal_in_session");
    if (auto v = viewer_.lock(); v && v->services.sessionLog && v->book.logID) v->services.sessionLog->addAction(*v->book.logID, "Opened the terminal");
}

void SessionWindowHooks::removeLastDrawing() {
    if (auto v = viewer_.lock()) v->undoStroke();
}

void SessionWindowHooks::clearDrawings() {
    if (auto v = viewer_.lock()) v->clearDrawing();
}

// The sheets built so far; the others belong to parts not joined to the session yet.
void SessionWindowHooks::presentSheet(ToolbarSheet sheet) {
    auto v = viewer_.lock();
    if (!v || !window_) return;
    QDialog* shown = nullptr;
    switch (sheet) {
    case ToolbarSheet::forceQuit: shown = new ForceQuitSheetView(viewer_, window_); break;
    case ToolbarSheet::invite:
        shown = new InviteColleagueView({v->remoteID(), remoteComputerName(*v)}, window_);
        break;
    case ToolbarSheet::tunnels: {
        auto* tool = toolWindow("tunnels", "TCP Tunnels");
        if (!tool->layout()->count()) {
            QPointer<QWidget> closing(tool);
            tool->layout()->addWidget(new SessionTunnelsPanel(viewer_, [closing] { if (closing) closing->close(); },
                                                              tunnelsSheet, tool));
        }
        tool->show();
        tool->raise();
        return;
    }
    case ToolbarSheet::devices: {
        if (!devicesSheet) return;
        auto* dialog = new QDialog(window_);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto* stack = new QVBoxLayout(dialog);
        QPointer<QDialog> closing(dialog);
        if (auto* content = devicesSheet(viewer_, [closing] { if (closing) closing->close(); }, dialog))
            stack->addWidget(content);
        shown = dialog;
        break;
    }
    default: return;
    }
    shown->show();
}

QWidget* SessionWindowHooks::toolWindow(const QString& name, const QString& title) {
    if (auto* open = window_->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly)) return open;
    auto* tool = new QWidget(window_, Qt::Tool);
    tool->setObjectName(name);
    tool->setAttribute(Qt::WA_DeleteOnClose);
    tool->setWindowTitle(title);
    auto* stack = new QVBoxLayout(tool);
    stack->setContentsMargins(0, 0, 0, 0);
    return tool;
}

void SessionWindowHooks::openVPNPanel(bool hidesWindow) {
    if (!window_) return;
    auto* tool = toolWindow("vpn", "Private Network");
    if (!tool->layout()->count()) {
        QPointer<QWidget> closing(tool);
        tool->layout()->addWidget(new SessionVPNPanel(viewer_, [closing] { if (closing) closing->close(); }, hidesWindow, tool));
    }
    tool->show();
    tool->raise();
}

void SessionWindowHooks::copyTextFromScreen() { ScreenTextWindow::open(viewer_.lock(), window_); }

void SessionWindowHooks::openInfo() {
    auto v = viewer_.lock();
    if (!v || !window_) return;
    auto* panel = window_->findChild<SystemInfoView*>("systemInfo");
    if (!panel) panel = new SystemInfoView(viewer_, window_);
    v->requestSystemInfo();
    panel->show();
    panel->raise();
}

void SessionWindowHooks::zoomBy(double factor) {
    if (window_) window_->screenView().zoomBy(factor);
}

bool SessionWindowHooks::statsShown() { return stats_ && stats_->isVisible(); }

void SessionWindowHooks::showStats(bool on) {
    if (!stats_) return;
    if (on) {
        stats_->refresh();
        stats_->show();
        stats_->raise();
    } else {
        stats_->hide();
    }
}

int SessionWindowHooks::localScreens() { return static_cast<int>(QGuiApplication::screens().size()); }

int SessionWindowHooks::ask(const ToolbarQuestion& q) {
    if (question) return question(q);
    QMessageBox box(window_);
    box.setWindowModality(Qt::WindowModal);
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(q.title));
    box.setInformativeText(QString::fromStdString(q.text));
    std::vector<QAbstractButton*> buttons;
    for (std::size_t i = 0; i < q.buttons.size(); ++i) {
        const bool cancel = q.buttons[i] == "Cancel";
        auto* b = box.addButton(QString::fromStdString(q.buttons[i]),
                                cancel ? QMessageBox::RejectRole : i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole);
        if (i == 0) box.setDefaultButton(static_cast<QPushButton*>(b));
        if (cancel) box.setEscapeButton(b);
        buttons.push_back(b);
    }
    box.exec();
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
    return -1;
}

// "Two-factor code" with the remote computer's prompt, a field for the digits, Connect and Cancel.
std::optional<std::string> SessionWindowHooks::twoFactorSheet(QWidget* window, const std::string& prompt) {
    QDialog sheet(window);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.setWindowTitle("Two-factor code");
    auto* layout = new QVBoxLayout(&sheet);
    auto* title = new QLabel("Two-factor code", &sheet);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    auto* text = new QLabel(QString::fromStdString(prompt), &sheet);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* field = new QLineEdit(&sheet);
    field->setPlaceholderText("123456");
    field->setFixedSize(160, 28);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(18);
    digits.setWeight(QFont::Medium);
    field->setFont(digits);
    field->setAlignment(Qt::AlignCenter);
    layout->addWidget(field, 0, Qt::AlignHCenter);
    auto* buttons = new QDialogButtonBox(&sheet);
    auto* connectButton = buttons->addButton("Connect", QDialogButtonBox::AcceptRole);
    buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    connectButton->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &sheet, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &sheet, &QDialog::reject);
    layout->addWidget(buttons);
    field->setFocus();
    if (sheet.exec() != QDialog::Accepted) return std::nullopt;
    return field->text().toStdString();
}

std::optional<std::string> SessionWindowHooks::promptPassword(const std::string& title, const std::string& label) {
    if (passwordPrompt) return passwordPrompt(title, label);
    bool ok = false;
    const QString typed = QInputDialog::getText(window_, QString::fromStdString(title), QString::fromStdString(label),
                                                QLineEdit::Password, {}, &ok);
    if (!ok || typed.isEmpty()) return std::nullopt;
    return typed.toStdString();
}

// Types the password on the remote computer, without Return; nothing is kept here.
void SessionWindowHooks::askPassword(const std::string& computer, const std::string& account) {
    const std::string label = account.empty() ? "The password to type on " + computer
                                              : "The password of " + account + " on " + computer;
    auto password = promptPassword("Type Password", label);
    if (!password) return;
    if (auto v = viewer_.lock()) v->sendToRemote({{"t", "text"}, {"s", *password}});
}

// The remote computer's password prompt: the answer goes to it once the host has proved who it is.
void SessionWindowHooks::askAndTypeRemotePassword() {
    auto v = viewer_.lock();
    if (!v) return;
    const std::string computer = computerName(*v);
    v.reset();  // the prompt runs a loop of its own; the session may end meanwhile
    auto password = promptPassword("Type Password", "The password for the prompt on " + computer);
    if (!password) return;
    if (auto viewer = viewer_.lock()) viewer->sendAuthAnswer(*password);
}

}  // namespace kn
