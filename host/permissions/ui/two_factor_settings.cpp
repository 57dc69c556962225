#include "host/permissions/ui/two_factor_settings.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qr/qr_code.h"

namespace kn::ui {

namespace {
std::size_t digitCount(const QString& text) {
    std::size_t n = 0;
    for (QChar c : text) n += c.isDigit();
    return n;
}

QPixmap qrPixmap(const std::string& link) {
    auto symbol = qr::encode(link);
    if (!symbol) return {};
    QImage image(symbol->size, symbol->size, QImage::Format_Grayscale8);
    for (int y = 0; y < symbol->size; ++y)
        for (int x = 0; x < symbol->size; ++x) image.setPixel(x, y, symbol->isDark(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    // Nearest neighbour: a QR code must stay sharp-edged to be read.
    return QPixmap::fromImage(image.scaled(190, 190, Qt::IgnoreAspectRatio, Qt::FastTransformation));
}
}  // namespace

TwoFactorSetup::TwoFactorSetup(std::string secret, const std::string& hostID, TwoFactorCode& codes, QWidget* parent)
    : QDialog(parent), secret_(std::move(secret)), codes_(codes) {
    setWindowTitle("Set Up Two-Factor Codes");
    setFixedWidth(380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    auto* title = new QLabel("Set Up Two-Factor Codes", this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* intro = new QLabel("Scan this code with your authenticator app, then enter the 6-digit code it shows.", this);
    intro->setWordWrap(true);
    intro->setAlignment(Qt::AlignHCenter);
    column->addWidget(intro);
    auto pixmap = qrPixmap(TwoFactorCode::setupLink(secret_, hostID));
    if (!pixmap.isNull()) {
        auto* qr = new QLabel(this);
        qr->setObjectName("qr");
        qr->setPixmap(pixmap);
        column->addWidget(qr, 0, Qt::AlignHCenter);
    }
    auto* key = new QLabel(QString::fromStdString(TwoFactorCode::base32(secret_)), this);
    key->setObjectName("key");
    key->setTextInteractionFlags(Qt::TextSelectableByMouse);
    key->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    column->addWidget(key, 0, Qt::AlignHCenter);
    code_ = new QLineEdit(this);
    code_->setObjectName("code");
    code_->setPlaceholderText("123456");
    code_->setFixedWidth(160);
    code_->setAlignment(Qt::AlignHCenter);
    column->addWidget(code_, 0, Qt::AlignHCenter);
    wrongLabel_ = new QLabel("That code does not match. Check the time on this computer and try again.", this);
    wrongLabel_->setObjectName("wrong");
    wrongLabel_->setWordWrap(true);
    wrongLabel_->setStyleSheet("color: #d32f2f;");
    wrongLabel_->hide();
    column->addWidget(wrongLabel_);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setAutoDefault(false);
    turnOn_ = new QPushButton("Turn On", this);
    turnOn_->setObjectName("turnOn");
    turnOn_->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(turnOn_);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(turnOn_, &QPushButton::clicked, this, [this] { check(); });
    connect(code_, &QLineEdit::returnPressed, this, [this] {
        if (turnOn_->isEnabled()) check();
    });
    connect(code_, &QLineEdit::textChanged, this, [this](const QString& text) { turnOn_->setEnabled(digitCount(text) == 6); });
    turnOn_->setEnabled(false);
}

void TwoFactorSetup::check() {
    if (codes_.verify(code_->text().toStdString(), secret_)) {
        accept();
        return;
    }
    wrong_ = true;
    wrongLabel_->show();
}

TwoFactorSettings::TwoFactorSettings(Keychain& keychain, TwoFactorCode& codes, Host host, QWidget* parent)
    : QWidget(parent), keychain_(keychain), codes_(codes), host_(std::move(host)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->addWidget(new QLabel("Two-factor code for unattended access", this));
    caption_ = new QLabel(this);
    caption_->setObjectName("caption");
    caption_->setWordWrap(true);
    caption_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(caption_);
    row->addLayout(texts, 1);
    turnOff_ = new QPushButton("Turn Off", this);
    turnOff_->setObjectName("turnOff");
    setUp_ = new QPushButton("Set Up…", this);
    setUp_->setObjectName("setUp");
    row->addWidget(turnOff_);
    row->addWidget(setUp_);
    connect(turnOff_, &QPushButton::clicked, this, [this] { turnOff(); });
    connect(setUp_, &QPushButton::clicked, this, [this] { openSetup(); });
    refresh();
}

void TwoFactorSettings::refresh() {
    auto item = keychain_.read(TwoFactorCode::kAccount);
    enabled_ = item && *item && !(*item)->empty();
    caption_->setText(enabled_ ? "On: technicians need the password and a code from your authenticator app."
                               : "Off: the unattended password alone gives access.");
    turnOff_->setVisible(enabled_);
    setUp_->setVisible(!enabled_);
    bool can = host_.unattendedEnabled && host_.unattendedEnabled();
    setUp_->setEnabled(can);
    setUp_->setToolTip(can ? QString() : QString("Set an unattended access password first"));
}

void TwoFactorSettings::turnOff() {
    (void)keychain_.remove(TwoFactorCode::kAccount);
    refresh();
}

void TwoFactorSettings::setUpDone(bool matched, const std::string& secret) {
    if (matched) (void)keychain_.write(TwoFactorCode::kAccount, secret);
    refresh();
}

void TwoFactorSettings::openSetup() {
    auto secret = TwoFactorCode::newSecret();
    if (secret.empty()) return;
    TwoFactorSetup sheet(secret, host_.id ? host_.id() : std::string(), codes_, this);
    setUpDone(sheet.exec() == QDialog::Accepted, secret);
}

}  // namespace kn::ui
