#include "connect/session/ui/meeting_wait_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <map>

namespace kn {

namespace {

std::map<const ConnectLink::MeetingWait*, QPointer<MeetingWaitWindow>>& windows() {
    static std::map<const ConnectLink::MeetingWait*, QPointer<MeetingWaitWindow>> list;
    return list;
}

}  // namespace

MeetingWaitWindow::MeetingWaitWindow(std::weak_ptr<ConnectLink::MeetingWait> wait)
    : QWidget(nullptr, Qt::Window), wait_(std::move(wait)) {
    auto w = wait_.lock();
    setObjectName("meetingWait");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString(w ? w->meeting().title : std::string()));
    setFixedSize(420, 150);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(10);
    stack->setContentsMargins(20, 18, 20, 16);
    auto* heading = new QLabel(QString::fromStdString(w ? w->heading() : std::string()), this);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSize(15);
    heading->setFont(bold);
    stack->addWidget(heading);
    auto* text = new QLabel(QString::fromStdString(w ? w->text() : std::string()), this);
    text->setObjectName("meetingWaitText");
    text->setWordWrap(true);
    text->setFixedWidth(380);
    stack->addWidget(text);
    auto* row = new QHBoxLayout();
    auto* busy = new QProgressBar(this);
    busy->setRange(0, 0);  // spinning
    busy->setFixedWidth(60);
    row->addWidget(busy);
    row->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName("meetingWaitCancel");
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    row->addWidget(cancel);
    stack->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (auto w = wait_.lock()) w->stop();  // its closeWait closes this window
        else QWidget::close();
    });
}

void MeetingWaitWindow::showFor(ConnectLink::MeetingWait& wait) {
    auto* window = new MeetingWaitWindow(wait.weak_from_this());
    windows()[&wait] = window;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->QWidget::show();
    window->raise();
    window->activateWindow();
}

void MeetingWaitWindow::closeFor(ConnectLink::MeetingWait& wait) {
    auto it = windows().find(&wait);
    if (it == windows().end()) return;
    QPointer<MeetingWaitWindow> window = it->second;
    windows().erase(it);
    if (!window) return;
    window->closing_ = true;
    window->QWidget::close();
}

MeetingWaitWindow* MeetingWaitWindow::of(const ConnectLink::MeetingWait& wait) {
    auto it = windows().find(&wait);
    return it == windows().end() ? nullptr : it->second.data();
}

void MeetingWaitWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    if (closing_) return;
    // The close button: the wait stops polling, and no join follows.
    for (auto it = windows().begin(); it != windows().end(); ++it)
        if (it->second == this) {
            windows().erase(it);
            break;
        }
    if (auto w = wait_.lock()) w->windowWillClose();
}

}  // namespace kn
