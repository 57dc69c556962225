#include "viewer/ui/session_sheets_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/desktop/open_url.h"
#include "viewer/ui/viewer_changes.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

QLabel* headline(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QLabel* secondary(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QPushButton* findButton(const QWidget* sheet, const QString& title) {
    for (auto* b : sheet->findChildren<QPushButton*>())
        if (b->text() == title) return b;
    return nullptr;
}

}  // namespace

// ---- Force quit ----

ForceQuitSheetView::ForceQuitSheetView(std::weak_ptr<ViewerController> viewer, QWidget* parent)
    : QDialog(parent), viewer_(viewer), model_(viewer, [this] { close(); }) {
    setObjectName("forceQuitSheet");
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(400);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(12);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->addWidget(headline(QString::fromStdString(model_.title()), this));
    stack->addWidget(secondary("The app ends at once; unsaved changes in it are lost.", this));
    area_ = new QStackedWidget(this);
    area_->setFixedHeight(260);
    auto* waiting = new QWidget(area_);
    auto* waitingStack = new QVBoxLayout(waiting);
    waitingStack->setSpacing(8);
    auto* spinner = new QProgressBar(waiting);
    spinner->setObjectName("spinner");
    spinner->setRange(0, 0);
    spinner->setMaximumWidth(120);
    waitingText_ = secondary({}, waiting);
    waitingText_->setAlignment(Qt::AlignCenter);
    waitingStack->addStretch();
    waitingStack->addWidget(spinner, 0, Qt::AlignHCenter);
    waitingStack->addWidget(waitingText_);
    waitingStack->addStretch();
    list_ = new QListWidget(area_);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setAlternatingRowColors(true);
    list_->setIconSize(QSize(20, 20));
    area_->addWidget(waiting);
    area_->addWidget(list_);
    stack->addWidget(area_);
    auto* buttons = new QHBoxLayout;
    auto* refreshButton = new QPushButton("Refresh", this);
    auto* done = new QPushButton("Done", this);
    forceQuit_ = new QPushButton("Force Quit", this);
    buttons->addWidget(refreshButton);
    buttons->addStretch();
    buttons->addWidget(done);
    buttons->addWidget(forceQuit_);
    stack->addLayout(buttons);
    connect(refreshButton, &QPushButton::clicked, this, [this] { model_.refresh(); });
    connect(done, &QPushButton::clicked, this, [this] { model_.finish(); });
    connect(forceQuit_, &QPushButton::clicked, this, [this] {
        model_.forceQuit();
        list_->clearSelection();
        refresh();
    });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        auto items = list_->selectedItems();
        if (items.isEmpty()) model_.selection.reset();
        else model_.selection = items.front()->data(Qt::UserRole).toInt();
        forceQuit_->setEnabled(model_.canForceQuit());
    });
    followViewerChanges(viewer, this, [this](const std::string& property) {
        if (property == "remoteApps") refresh();
    });
    // The waiting text comes after the wait, without a change of the viewer.
    QTimer::singleShot(std::chrono::milliseconds(ForceQuitSheet::kAnswerWait) + std::chrono::milliseconds(50), this,
                       [this] { refresh(); });
    refresh();
}

QPushButton* ForceQuitSheetView::button(const QString& title) const { return findButton(this, title); }

void ForceQuitSheetView::refresh() {
    auto v = viewer_.lock();
    if (!v || model_.waiting()) {
        area_->setCurrentIndex(0);
        const auto text = model_.waitingText();
        waitingText_->setText(QString::fromStdString(text.value_or("")));
        area_->widget(0)->findChild<QProgressBar*>("spinner")->setVisible(!text);
        forceQuit_->setEnabled(false);
        return;
    }
    area_->setCurrentIndex(1);
    const QSignalBlocker quiet(list_);
    list_->clear();
    for (const auto& app : *v->shown.remoteApps) {
        auto* item = new QListWidgetItem(QString::fromStdString(app.name), list_);
        item->setData(Qt::UserRole, app.pid);
        if (app.icon) {
            QPixmap icon;
            if (icon.loadFromData(reinterpret_cast<const uchar*>(app.icon->data()), static_cast<uint>(app.icon->size()), "PNG"))
                item->setIcon(QIcon(icon));
        }
        if (model_.selection == app.pid) item->setSelected(true);
    }
    forceQuit_->setEnabled(model_.canForceQuit());
}

// ---- Invite a colleague ----

InviteColleagueView::InviteColleagueView(InviteColleague invite, QWidget* parent,
                                         std::function<bool(const std::string&)> openMail)
    : QDialog(parent), invite_(std::move(invite)) {
    setObjectName("inviteSheet");
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(520);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(12);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->addWidget(headline("Invite a Colleague", this));
    auto* text = new QLabel(QString::fromStdString(invite_.text()), this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    stack->addWidget(text);
    auto* box = new QFrame(this);
    box->setObjectName("inviteLinkBox");
    box->setStyleSheet("#inviteLinkBox { background: rgba(127, 127, 127, 13); border-radius: 8px; }");
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 10, 10, 10);
    auto* link = new QLabel(QString::fromStdString(invite_.link()), box);
    link->setObjectName("inviteLink");
    link->setTextFormat(Qt::PlainText);
    link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono("monospace");
    mono.setStyleHint(QFont::Monospace);
    link->setFont(mono);
    auto* copy = new QPushButton("Copy Link", box);
    row->addWidget(link);
    row->addStretch();
    row->addWidget(copy);
    stack->addWidget(box);
    stack->addWidget(secondary(QString::fromStdString(invite_.idLine()), this));
    auto* buttons = new QHBoxLayout;
    auto* mail = new QPushButton("Email…", this);
    auto* done = new QPushButton("Done", this);
    done->setDefault(true);
    buttons->addWidget(mail);
    buttons->addStretch();
    buttons->addWidget(done);
    stack->addLayout(buttons);
    connect(copy, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(QString::fromStdString(invite_.link()));
    });
    if (!openMail) openMail = [](const std::string& url) { return desktop::openURL(url); };
    connect(mail, &QPushButton::clicked, this, [this, openMail] { (void)openMail(invite_.mailURL()); });
    connect(done, &QPushButton::clicked, this, &QDialog::close);
}

QPushButton* InviteColleagueView::button(const QString& title) const { return findButton(this, title); }

// ---- Quick note ----

QuickNoteView::QuickNoteView(QWidget* parent, std::function<void(std::optional<std::string>, bool)> done)
    : QDialog(parent), done_(std::move(done)) {
    setObjectName("quickNote");
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(460);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(12);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->addWidget(headline("Note for this session", this));
    field_ = new QLineEdit(this);
    task_ = new QCheckBox("Task for later – stays open until you tick it off", this);
    stack->addWidget(field_);
    stack->addWidget(task_);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton("Cancel", this);
    add_ = new QPushButton(this);
    add_->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(add_);
    stack->addLayout(buttons);
    connect(field_, &QLineEdit::textChanged, this, [this] { follow(); });
    connect(task_, &QCheckBox::toggled, this, [this] { follow(); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(add_, &QPushButton::clicked, this, [this] { submit(); });
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (auto done = std::exchange(done_, nullptr)) done(std::nullopt, false);
        close();
    });
    follow();
    QTimer::singleShot(0, field_, [f = field_] { f->setFocus(); });
}

void QuickNoteView::follow() {
    model_.text = field_->text().toStdString();
    model_.task = task_->isChecked();
    field_->setPlaceholderText(QString::fromStdString(model_.placeholder()));
    add_->setText(QString::fromStdString(model_.buttonTitle()));
    add_->setEnabled(model_.canAdd());
}

void QuickNoteView::submit() {
    follow();
    if (!model_.canAdd()) return;
    if (auto done = std::exchange(done_, nullptr)) done(model_.trimmed(), model_.task);
    close();
}

}  // namespace kn
