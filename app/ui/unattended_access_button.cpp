#include "app/ui/unattended_access_button.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariant>

#include "app/mainwindow/connect_rules.h"
#include "app/notices/help_links.h"
#include "app/settings/access_settings.h"
#include "host/controller/host_controller.h"

namespace kn::ui {
namespace {

void learnMore() {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(HelpLinks::url(HelpLinks::Page::unattendedAccess, "set-up"))));
}

// The lock, drawn here in the colour of its state: a glyph of a font would need an emoji font, which
// many desktops lack (they show a box for it).
QIcon lockIcon(const QColor& color) {
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 24.0, size / 24.0);
        p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        QPainterPath shackle;
        shackle.moveTo(8, 11);
        shackle.lineTo(8, 8);
        shackle.arcTo(QRectF(8, 3, 8, 9), 180, -180);
        shackle.lineTo(16, 11);
        p.drawPath(shackle);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(5, 11, 14, 10), 2, 2);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

UnattendedPasswordSheet::UnattendedPasswordSheet(std::function<void(const std::string&)> save, QWidget* parent)
    : QDialog(parent) {
    setObjectName("unattendedSheet");
    setWindowTitle("Unattended Access");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* title = new QLabel("Unattended Access");
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    column->addWidget(title);
    auto* explain = new QLabel(
        "Anyone with this password and your ID can connect to this computer without you accepting. Only share it "
        "with your IT support.");
    explain->setWordWrap(true);
    explain->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(explain);
    password_ = new QLineEdit;
    password_->setEchoMode(QLineEdit::Password);
    password_->setPlaceholderText("Password");
    repeated_ = new QLineEdit;
    repeated_->setEchoMode(QLineEdit::Password);
    repeated_->setPlaceholderText("Repeat password");
    column->addWidget(password_);
    column->addWidget(repeated_);
    message_ = new QLabel;
    message_->setStyleSheet("color: red;");
    column->addWidget(message_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton("Cancel");
    cancel->setAutoDefault(false);
    save_ = new QPushButton("Save");
    save_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this, save = std::move(save)] {
        if (unattendedPasswordCheck(password_->text().toStdString(), repeated_->text().toStdString())) return;
        save(password_->text().toStdString());
        accept();
    });
    connect(password_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(repeated_, &QLineEdit::textChanged, this, [this] { refresh(); });
    refresh();
}

void UnattendedPasswordSheet::refresh() {
    auto message = unattendedPasswordCheck(password_->text().toStdString(), repeated_->text().toStdString());
    message_->setText(message ? QString::fromStdString(*message) : QString());
    message_->setVisible(message && !password_->text().isEmpty());
    save_->setEnabled(!message);
}

UnattendedAccessButton::UnattendedAccessButton(HostController& host, QWidget* parent) : QToolButton(parent), host_(host) {
    setObjectName("unattendedLock");
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(18, 18));
    connect(this, &QToolButton::clicked, this, [this] {
        if (panel_) panel_->close();
        else openPanel();
    });
    refresh();
}

bool UnattendedAccessButton::organizationAllows() const {
    return ManagedSettings::managedValue(host_.defaults(), ManagedSettings::unattendedAccess);
}

bool UnattendedAccessButton::isGreen() const { return host_.unattendedEnabled; }

void UnattendedAccessButton::refresh() {
    std::string status = unattendedStatusText(organizationAllows(), host_.unattendedEnabled);
    setToolTip(QString::fromStdString("Unattended access – " + status));
    setAccessibleName("Unattended access");
    // Called every second: an icon set again repaints the button though nothing changed.
    const bool green = isGreen();
    const QVariant drawn = property("lockGreen");
    if (!drawn.isValid() || drawn.toBool() != green) {
        setIcon(lockIcon(green ? QColor(0x34, 0xc7, 0x59) : palette().color(QPalette::PlaceholderText)));
        setProperty("lockGreen", green);
    }
}

void UnattendedAccessButton::openPanel() {
    auto* panel = new QWidget(this, Qt::Popup);
    panel->setObjectName("unattendedPanel");
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFixedWidth(300);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* title = new QLabel("Unattended access");
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    column->addWidget(title);
    auto* status = new QLabel(QString::fromStdString(unattendedStatusText(organizationAllows(), host_.unattendedEnabled)));
    status->setWordWrap(true);
    status->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(status);
    auto* row = new QHBoxLayout;
    auto* learn = new QPushButton("Learn More");
    learn->setFlat(true);
    connect(learn, &QPushButton::clicked, panel, [] { learnMore(); });
    row->addWidget(learn);
    if (organizationAllows()) {
        row->addStretch();
        auto toSheet = [this, panel] {
            panel->close();
            QMetaObject::invokeMethod(this, [this] { openSheet(); }, Qt::QueuedConnection);
        };
        if (host_.unattendedEnabled) {
            auto* off = new QPushButton("Turn Off");
            connect(off, &QPushButton::clicked, panel, [this, panel] {
                // Removes this computer's own password; another stored password keeps access on.
                host_.setUnattendedPassword(std::nullopt);
                panel->close();
                refresh();
            });
            auto* change = new QPushButton("Change Password…");
            connect(change, &QPushButton::clicked, panel, toSheet);
            row->addWidget(off);
            row->addWidget(change);
        } else {
            auto* set = new QPushButton("Set Password…");
            set->setEnabled(!host_.id.empty());
            connect(set, &QPushButton::clicked, panel, toSheet);
            row->addWidget(set);
        }
    }
    column->addLayout(row);
    panel_ = panel;
    panel->adjustSize();
    panel->move(mapToGlobal(QPoint(0, height())));
    panel->show();
}

void UnattendedAccessButton::openSheet() {
    auto* sheet = new UnattendedPasswordSheet([this](const std::string& password) {
        host_.setUnattendedPassword(password);
        refresh();
    }, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet_ = sheet;
    sheet->open();
}

}  // namespace kn::ui
