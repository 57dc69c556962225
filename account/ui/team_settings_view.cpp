#include "account/ui/team_settings_view.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "account/account_store.h"
#include "app/ui/form_helpers.h"
#include "app/ui/general_settings.h"

namespace kn::ui {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* tag(const char* text) {
    auto* label = new QLabel(text);
    label->setStyleSheet("background: rgba(128,128,128,38); border-radius: 6px; padding: 1px 5px;");
    return label;
}

QWidget* memberRow(const TeamMember& member, bool self, UsersSectionModel& model) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* badge = new QLabel(qs(memberInitials(member)));
    badge->setFixedSize(28, 28);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QString("border-radius: 14px; color: white; font-size: 11px; font-weight: 600; background: %1;")
                             .arg(member.admin ? "palette(highlight)" : "grey"));
    layout->addWidget(badge);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(new QLabel(qs(shownName(member))));
    if (member.admin) title->addWidget(tag("Administrator"));
    if (self) title->addWidget(tag("You"));
    title->addStretch();
    lines->addLayout(title);
    std::string activity = activityText(member, dispatch::wallNow());
    auto* second = makeCaption(member.name.empty() ? activity : member.email + " · " + activity);
    lines->addWidget(second);
    layout->addLayout(lines);
    layout->addStretch();
    auto* menuButton = new QToolButton;
    menuButton->setIcon(QIcon::fromTheme(qs(symbolName("ellipsis.circle"))));
    menuButton->setAutoRaise(true);
    menuButton->setPopupMode(QToolButton::InstantPopup);
    menuButton->setStyleSheet("QToolButton::menu-indicator { image: none; }");
    auto* menu = new QMenu(menuButton);
    menu->addAction("Edit…", [&model, member] { model.startEdit(member); });
    if (model.offersResetAndRemove(member)) {
        menu->addAction("Reset Password…", [&model, member] { model.askReset(member); });
        menu->addSeparator();
        menu->addAction("Remove…", [&model, member] { model.askRemove(member); });
    }
    menuButton->setMenu(menu);
    layout->addWidget(menuButton);
    return row;
}

}  // namespace

// ---- the member sheet ----------------------------------------------------------------------------

MemberSheet::MemberSheet(std::shared_ptr<MemberSheetModel> model, QWidget* parent) : QDialog(parent), model_(std::move(model)) {
    setFixedWidth(420);
    auto& m = *model_;
    m.appear();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* title = new QLabel(qs(m.title()));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    column->addWidget(title);
    name_ = new QLineEdit(qs(m.name));
    name_->setPlaceholderText("Name");
    column->addWidget(new LabeledView("Name", name_));
    if (m.isAdding()) {
        email_ = new QLineEdit;
        email_->setPlaceholderText("Email");
        column->addWidget(new LabeledView("Email", email_));
    } else {
        column->addWidget(new LabeledRow("Email", m.email));
    }
    auto* roles = new QWidget;
    auto* roleLayout = new QHBoxLayout(roles);
    roleLayout->setContentsMargins(0, 0, 0, 0);
    role_ = new QButtonGroup(this);
    auto* technician = new QRadioButton("Technician");
    auto* administrator = new QRadioButton("Administrator");
    role_->addButton(technician, 0);
    role_->addButton(administrator, 1);
    (m.admin ? administrator : technician)->setChecked(true);
    roleLayout->addWidget(technician);
    roleLayout->addWidget(administrator);
    column->addWidget(new LabeledView("Role", roles));
    if (m.isAdding()) {
        auto* passwordRow = new QWidget;
        auto* passwordLayout = new QHBoxLayout(passwordRow);
        passwordLayout->setContentsMargins(0, 0, 0, 0);
        passwordLayout->addWidget(new QLabel("Starting password"));
        passwordLayout->addStretch();
        password_ = new QLabel;
        password_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        password_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        passwordLayout->addWidget(password_);
        auto* another = new QToolButton;
        another->setIcon(QIcon::fromTheme(qs(symbolName("arrow.clockwise"))));
        another->setAutoRaise(true);
        another->setToolTip("Another password");
        passwordLayout->addWidget(another);
        connect(another, &QToolButton::clicked, this, [&m] { m.anotherPassword(); });
        column->addWidget(passwordRow);
    }
    note_ = makeCaption("");
    column->addWidget(note_);
    error_ = new QLabel;
    error_->setStyleSheet("color: red;");
    column->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton("Cancel");
    submit_ = new QPushButton(qs(m.submitTitle()));
    submit_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(submit_);
    column->addLayout(buttons);

    connect(name_, &QLineEdit::textEdited, this, [&m](const QString& t) { m.name = t.toStdString(); });
    if (email_)
        connect(email_, &QLineEdit::textEdited, this, [this, &m](const QString& t) {
            m.email = t.toStdString();
            refresh();
        });
    connect(role_, &QButtonGroup::idClicked, this, [this, &m](int id) {
        m.admin = id == 1;
        refresh();
    });
    connect(cancel, &QPushButton::clicked, this, [&m] { m.cancel(); });
    connect(submit_, &QPushButton::clicked, this, [&m] { m.submit(); });
    QPointer<MemberSheet> self(this);
    m.onChange = [self] {
        if (self) self->refresh();
    };
    refresh();
}

void MemberSheet::refresh() {
    auto& m = *model_;
    if (password_) password_->setText(qs(m.password));
    note_->setText(qs(m.roleNote()));
    error_->setVisible(m.error.has_value());
    error_->setText(qs(m.error.value_or("")));
    submit_->setEnabled(m.canSubmit());
}

// ---- sign-in details -----------------------------------------------------------------------------

SignInDetailsSheet::SignInDetailsSheet(SignInDetails details, std::function<void()> done, QWidget* parent)
    : QDialog(parent) {
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* title = new QLabel(qs((details.isNew ? "Sign-in details for " : "New password for ") + details.name));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    column->addWidget(title);
    auto* box = new QWidget;
    box->setObjectName("detailsBox");
    box->setStyleSheet("#detailsBox { background: palette(base); border-radius: 8px; }");
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    auto* emailLabel = new QLabel("Email");
    auto* passwordLabel = new QLabel("Password");
    emailLabel->setForegroundRole(QPalette::PlaceholderText);
    passwordLabel->setForegroundRole(QPalette::PlaceholderText);
    auto* email = new QLabel(qs(details.email));
    auto* password = new QLabel(qs(details.password));
    password->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    for (auto* label : {email, password}) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(emailLabel, 0, 0);
    grid->addWidget(email, 0, 1);
    grid->addWidget(passwordLabel, 1, 0);
    grid->addWidget(password, 1, 1);
    grid->setColumnStretch(1, 1);
    column->addWidget(box);
    column->addWidget(makeCaption(details.isNew
                                      ? "Give them these details; they can change the password under Settings → Account."
                                      : "They were signed out on all their Macs and sign in with this password."));
    auto* buttons = new QHBoxLayout;
    copy_ = new QPushButton("Copy");
    auto* doneButton = new QPushButton("Done");
    doneButton->setDefault(true);
    buttons->addWidget(copy_);
    buttons->addStretch();
    buttons->addWidget(doneButton);
    column->addLayout(buttons);
    std::string text = signInDetailsText(details);
    connect(copy_, &QPushButton::clicked, this, [this, text] {
        QApplication::clipboard()->clear();
        QApplication::clipboard()->setText(qs(text));
        copy_->setText("Copied");
    });
    connect(doneButton, &QPushButton::clicked, this, [done] {
        if (done) done();
    });
}

// ---- the section ---------------------------------------------------------------------------------

UsersSection::UsersSection(std::shared_ptr<AccountStore> store, QWidget* parent)
    : QWidget(parent), model_(UsersSectionModel::make(std::move(store))) {
    auto* box = new QGroupBox("Team members");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box);
    auto* column = new QVBoxLayout(box);
    rows_ = new QVBoxLayout;
    column->addLayout(rows_);
    auto* add = new QPushButton("Add Team Member…");
    column->addWidget(add, 0, Qt::AlignLeft);
    message_ = new QLabel;
    message_->setStyleSheet("color: red;");
    column->addWidget(message_);
    auto& model = *model_;
    connect(add, &QPushButton::clicked, this, [&model] { model.startAdd(); });
    QPointer<UsersSection> self(this);
    model.onChange = [self] {
        if (self) self->refresh();
    };
    refresh();
}

void UsersSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->load();
}

void UsersSection::refresh() {
    auto& model = *model_;
    while (auto* item = rows_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (auto& member : model.members) rows_->addWidget(memberRow(member, model.isSelf(member), model));
    message_->setVisible(model.message.has_value());
    message_->setText(qs(model.message.value_or("")));
    syncSheets();
}

void UsersSection::syncSheets() {
    auto& model = *model_;
    bool wantsSheet = model.adding || model.editing;
    if (wantsSheet && !sheet_) {
        QPointer<UsersSection> self(this);
        bool adding = model.adding;
        auto sheetModel = MemberSheetModel::make(
            model.storePtr(), adding ? std::nullopt : model.editing,
            [self, adding](std::optional<SignInDetails> details) {
                if (!self) return;
                if (adding)
                    self->model_->addDone(std::move(details));
                else
                    self->model_->editDone();
            });
        auto* sheet = new MemberSheet(std::move(sheetModel), this);
        sheet_ = sheet;
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // Escape closes the sheet as Cancel does; a close of ours (sheet_ already cleared) is no Cancel.
        connect(sheet, &QDialog::rejected, this, [self, sheet] {
            if (self && self->sheet_ == sheet) sheet->model().cancel();
        });
        sheet->open();
    } else if (!wantsSheet && sheet_) {
        auto* sheet = sheet_;
        sheet_ = nullptr;
        sheet->close();
    }
    std::string detailsId = model.details ? model.details->id : std::string();
    if (detailsId != detailsShown_) {
        if (auto* old = detailsSheet_) {
            detailsSheet_ = nullptr;
            old->close();
        }
        detailsShown_ = detailsId;
        if (model.details && !sheet_) {
            auto* section = &model;
            auto* sheet = new SignInDetailsSheet(*model.details, [section] { section->detailsDone(); }, this);
            detailsSheet_ = sheet;
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            QPointer<UsersSection> self(this);
            connect(sheet, &QDialog::rejected, this, [self, sheet] {
                if (self && self->detailsSheet_ == sheet) self->model_->detailsDone();
            });
            sheet->open();
        }
    }
    // The confirmations are modal alerts; they run after this turn so that the list is drawn first.
    if ((model.removing || model.resetting) && !alertPending_) {
        alertPending_ = true;
        QPointer<UsersSection> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self) return;
            self->alertPending_ = false;
            auto& m = *self->model_;
            if (m.removing) {
                QMessageBox alert(QMessageBox::Warning, qs(UsersSectionModel::removeTitle(*m.removing)), qs(UsersSectionModel::removeTitle(*m.removing)),
                                  QMessageBox::NoButton, self);
                alert.setInformativeText("Their address book entries and shared connections are deleted. This can't be undone.");
                auto* remove = alert.addButton("Remove", QMessageBox::DestructiveRole);
                alert.addButton("Cancel", QMessageBox::RejectRole);
                alert.exec();
                m.closeRemove(alert.clickedButton() == remove);
            } else if (m.resetting) {
                QMessageBox alert(QMessageBox::Question, qs(UsersSectionModel::resetTitle(*m.resetting)), qs(UsersSectionModel::resetTitle(*m.resetting)),
                                  QMessageBox::NoButton, self);
                alert.setInformativeText("They are signed out on all their Macs and sign in with the new password you give them.");
                auto* reset = alert.addButton("Reset Password", QMessageBox::AcceptRole);
                alert.addButton("Cancel", QMessageBox::RejectRole);
                alert.exec();
                m.closeReset(alert.clickedButton() == reset);
            }
        });
    }
}

TeamSettingsView::TeamSettingsView(std::shared_ptr<AccountStore> store, QWidget* parent) : QWidget(parent) {
    setFixedSize(685, 720);
    auto* form = new SettingsForm;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(form);
    section_ = new UsersSection(std::move(store));
    form->addRow(section_);
}

}  // namespace kn::ui
