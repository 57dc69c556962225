#include "app/ui/new_connection_dialog.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "connect/signaling_client.h"
#include "host/permissions/unattended_access.h"
#include "platform/keychain/keychain.h"

namespace kn::ui {

NewConnectionDialog::NewConnectionDialog(NewConnectionModel model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
    setObjectName("newConnection");
    setWindowTitle("New Connection");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* title = new QLabel("New Connection");
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    column->addWidget(title);

    query_ = new QLineEdit;
    query_->setPlaceholderText("ID or name from the address book");
    QFont big = query_->font();
    big.setPointSize(15);
    query_->setFont(big);
    column->addWidget(query_);

    list_ = new QFrame;
    list_->setObjectName("matches");
    list_->setStyleSheet("QFrame#matches { background: palette(base); border-radius: 8px; }");
    listRows_ = new QVBoxLayout(list_);
    listRows_->setContentsMargins(0, 0, 0, 0);
    listRows_->setSpacing(0);
    column->addWidget(list_);

    password_ = new QLineEdit;
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText("Password (only for unattended access)");
    column->addWidget(password_);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton("Cancel");
    buttons->addWidget(cancel);
    buttons->addStretch();
    files_ = new QPushButton("Browse Files");
    terminal_ = new QPushButton("Terminal");
    connect_ = new QPushButton("Connect");
    connect_->setAutoDefault(false);
    files_->setAutoDefault(false);
    terminal_->setAutoDefault(false);
    cancel->setAutoDefault(false);
    buttons->addWidget(files_);
    buttons->addWidget(terminal_);
    buttons->addWidget(connect_);
    column->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(files_, &QPushButton::clicked, this, [this] { choose(model_.connectTyped(ConnectMode::files)); });
    connect(terminal_, &QPushButton::clicked, this, [this] { choose(model_.connectTyped(ConnectMode::terminal)); });
    connect(connect_, &QPushButton::clicked, this, [this] { choose(model_.connectTyped(ConnectMode::screen)); });
    connect(query_, &QLineEdit::textChanged, this, [this](const QString& text) {
        model_.query = text.toStdString();
        refreshMatches();
    });
    connect(password_, &QLineEdit::textChanged, this, [this](const QString& text) { model_.password = text.toStdString(); });
    connect(query_, &QLineEdit::returnPressed, this, [this] { choose(model_.submit()); });
    connect(password_, &QLineEdit::returnPressed, this, [this] { choose(model_.connectTyped(ConnectMode::screen)); });
    refreshMatches();
    query_->setFocus();
}

QList<QPushButton*> NewConnectionDialog::rows() const { return rows_; }

void NewConnectionDialog::refreshMatches() {
    bool id = model_.holdsID();
    connect_->setEnabled(id);
    files_->setEnabled(id);
    terminal_->setEnabled(id);
    while (auto* item = listRows_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    menuFor_.reset();
    rows_.clear();
    auto matches = model_.matches();
    list_->setVisible(!matches.empty());
    for (const SavedComputer* c : matches) {
        // Names come from the address book and other computers: shown as plain text.
        QString text = QString::fromStdString(c->displayName) + "\n" + QString::fromStdString(groupedID(c->remoteID));
        auto* row = new QPushButton(text.replace('&', "&&"));
        row->setObjectName("matchRow");
        row->setFlat(true);
        row->setStyleSheet("QPushButton { text-align: left; padding: 4px 6px; }");
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        SavedComputer computer = *c;
        connect(row, &QPushButton::clicked, this, [this, computer] { choose(model_.connectEntry(computer, ConnectMode::screen)); });
        connect(row, &QWidget::customContextMenuRequested, this, [this, computer, row](const QPoint& at) {
            QMenu* menu = contextMenu(computer, row);
            menu->popup(row->mapToGlobal(at));
        });
        listRows_->addWidget(row);
        rows_.push_back(row);
    }
}

QMenu* NewConnectionDialog::contextMenu(const SavedComputer& computer, QWidget* row) {
    auto* menu = new QMenu(row);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* heading = menu->addAction(QString::fromStdString(computer.displayName).replace('&', "&&"));
    heading->setEnabled(false);
    menu->addSeparator();
    menu->addAction("Connect", this, [this, computer] { choose(model_.connectEntry(computer, ConnectMode::screen)); });
    menu->addAction("Browse Files", this, [this, computer] { choose(model_.connectEntry(computer, ConnectMode::files)); });
    menu->addAction("Open Terminal", this, [this, computer] { choose(model_.connectEntry(computer, ConnectMode::terminal)); });
    // The row is outlined while its menu shows; a late close of one row's menu leaves another's outline.
    QPointer<QWidget> target = row;
    connect(menu, &QMenu::aboutToShow, this, [this, id = computer.id, target] {
        menuFor_ = id;
        if (target) target->setStyleSheet("QPushButton { text-align: left; padding: 4px 6px; border: 2px solid palette(highlight); border-radius: 6px; }");
    });
    connect(menu, &QMenu::aboutToHide, this, [this, id = computer.id, target] {
        if (menuFor_ == id) menuFor_.reset();
        if (target) target->setStyleSheet("QPushButton { text-align: left; padding: 4px 6px; }");
    });
    return menu;
}

void NewConnectionDialog::choose(const std::optional<NewConnectionChoice>& choice) {
    if (!choice) return;
    if (onConnect) onConnect(*choice);
    accept();
}

void NewConnectionDialog::reject() {
    if (onCancel) onCancel();
    QDialog::reject();
}

NewConnectionDialog* showNewConnection(QWidget* sessionWindow, std::vector<SavedComputer> entries, Keychain& keychain,
                                       std::function<void(const NewConnectionChoice&)> connect,
                                       std::function<void()> cancel) {
    NewConnectionModel model(
        std::move(entries),
        [&keychain](const std::string& entryID) -> std::optional<std::string> {
            auto read = keychain.read("entry-" + entryID);
            if (!read) return std::nullopt;  // a locked keyring connects without a saved password
            return *read;
        },
        [](const std::string& id, const std::string& password) { return UnattendedPasswords::passwordDigest(id, password); });
    auto* dialog = new NewConnectionDialog(std::move(model), sessionWindow);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->onConnect = std::move(connect);
    dialog->onCancel = std::move(cancel);
    dialog->open();
    return dialog;
}

}  // namespace kn::ui
