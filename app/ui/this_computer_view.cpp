#include "app/ui/this_computer_view.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/mainwindow/connect_rules.h"
#include "app/ui/unattended_access_button.h"
#include "host/controller/host_controller.h"
#include "host/permissions/unattended_access.h"

namespace kn::ui {
namespace {

// A label above a value and the row's buttons.
QLabel* credentialRow(QVBoxLayout* box, const QString& label, bool large, std::initializer_list<QWidget*> accessory) {
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* title = new QLabel(label.toUpper());
    QFont small = title->font();
    small.setPointSizeF(small.pointSizeF() * 0.75);
    small.setWeight(QFont::Medium);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    title->setFont(small);
    title->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(title);
    auto* row = new QHBoxLayout;
    auto* value = new QLabel;
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(large ? 28 : 22);
    mono.setWeight(QFont::DemiBold);
    value->setFont(mono);
    row->addWidget(value);
    row->addStretch();
    for (QWidget* w : accessory) row->addWidget(w);
    column->addLayout(row);
    box->addLayout(column);
    return value;
}

}  // namespace

void copySecret(const std::string& text) {
    auto* data = new QMimeData;
    data->setText(QString::fromStdString(text));
    data->setData("x-kde-passwordManagerHint", "secret");
    QGuiApplication::clipboard()->clear();
    QGuiApplication::clipboard()->setMimeData(data);
}

ThisComputerView::ThisComputerView(HostController& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("thisComputer");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* title = new QLabel("This computer");
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(title);
    titleRow->addStretch();
    lock_ = new UnattendedAccessButton(host_);
    titleRow->addWidget(lock_);
    column->addLayout(titleRow);

    auto* explain = new QLabel(
        "Give your ID and password to your IT support contact to let them connect directly. With the ID alone, you "
        "will be asked to accept the connection.");
    explain->setWordWrap(true);
    explain->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(explain);

    auto* frame = new QFrame;
    frame->setObjectName("credentials");
    frame->setStyleSheet("QFrame#credentials { background: palette(base); border: 1px solid palette(mid); border-radius: 10px; }");
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(14, 10, 14, 10);
    box->setSpacing(10);

    copyID_ = new QPushButton("Copy");
    id_ = credentialRow(box, "Your ID", true, {copyID_});
    renew_ = new QToolButton;
    renew_->setIcon(QIcon::fromTheme("view-refresh"));
    renew_->setText("↻");
    renew_->setToolTip("New password");
    renew_->setAccessibleName("New password");
    copyPassword_ = new QPushButton("Copy");
    password_ = credentialRow(box, "Password", false, {renew_, copyPassword_});
    column->addWidget(frame);

    // Read at the moment of the click, so that a renewed password is the one copied.
    connect(copyID_, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(QString::fromStdString(host_.id));
    });
    connect(copyPassword_, &QPushButton::clicked, this, [this] { copySecret(host_.quickPassword); });
    connect(renew_, &QToolButton::clicked, this, [this] {
        host_.quickPassword = newAccessPassword();
        host_.refreshUnattended();
        refresh();
    });
    refresh();
}

void ThisComputerView::refresh() {
    id_->setText(QString::fromStdString(shownID(host_.id)));
    copyID_->setEnabled(!host_.id.empty());
    password_->setText(QString::fromStdString(host_.quickPassword));
    lock_->refresh();
}

}  // namespace kn::ui
