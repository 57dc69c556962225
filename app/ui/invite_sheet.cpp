#include "app/ui/invite_sheet.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/mainwindow/invite_request.h"

namespace kn::ui {

namespace {

// The link on one line, shortened in the middle while it is not being selected; with the focus it holds
// the whole link, so that selecting and copying yield all of it.
class LinkField : public QLineEdit {
public:
    LinkField() {
        setReadOnly(true);
        setFrame(false);
        setStyleSheet("background: transparent;");
        setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    }
    void setLink(const QString& link) {
        link_ = link;
        show(hasFocus());
    }
    const QString& whole() const { return link_; }

protected:
    void focusInEvent(QFocusEvent* event) override {
        show(true);
        QLineEdit::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QLineEdit::focusOutEvent(event);
        show(false);
    }
    void resizeEvent(QResizeEvent* event) override {
        QLineEdit::resizeEvent(event);
        show(hasFocus());
    }

private:
    void show(bool whole) {
        setText(whole ? link_ : fontMetrics().elidedText(link_, Qt::ElideMiddle, std::max(40, width() - 8)));
        setCursorPosition(0);
    }
    QString link_;
};

QLabel* wrapped(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

std::optional<std::string> InviteSheet::portrait(const std::string& base64Picture) {
    if (base64Picture.empty()) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(base64Picture));
    if (!decoded) return std::nullopt;
    QImage image;
    if (!image.loadFromData(*decoded) || image.isNull()) return std::nullopt;
    int side = std::min(image.width(), image.height());
    QImage square = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side)
                        .scaled(128, 128, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_RGB32);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!square.save(&buffer, "JPEG", 72) || jpeg.isEmpty()) return std::nullopt;
    return jpeg.toBase64().toStdString();
}

InviteSheet::InviteSheet(TechnicianProfile profile, std::function<void(Json, Completion)> create,
                         std::function<void(const std::string&)> openAddress, QWidget* parent)
    : QDialog(parent), profile_(std::move(profile)), create_(std::move(create)), openAddress_(std::move(openAddress)) {
    setObjectName("inviteSheet");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460 + 40);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* title = new QLabel("Invite a Customer");
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);
    column->addWidget(wrapped("Send this link to your customer. They click it, Kestrelon opens (or they download it), "
                              "and they choose whether you may help this time only or whenever needed. You then "
                              "connect automatically."));

    block_ = new QStackedLayout;
    auto* linkPage = new QWidget;
    auto* linkColumn = new QVBoxLayout(linkPage);
    linkColumn->setContentsMargins(0, 0, 0, 0);
    auto* linkRow = new QFrame;
    linkRow->setObjectName("inviteLinkRow");
    linkRow->setStyleSheet("#inviteLinkRow { background: rgba(127,127,127,26); border-radius: 8px; }");
    auto* row = new QHBoxLayout(linkRow);
    row->setContentsMargins(8, 8, 8, 8);
    link_ = new LinkField;
    link_->setObjectName("inviteLink");
    row->addWidget(link_, 1);
    copy_ = new QPushButton("Copy");
    copy_->setObjectName("inviteCopy");
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (!url_) return;
        QApplication::clipboard()->clear();
        QApplication::clipboard()->setText(QString::fromStdString(*url_));
        copied_ = true;
        copy_->setText("Copied");
    });
    row->addWidget(copy_);
    linkColumn->addWidget(linkRow);
    auto* validity = wrapped(QString::fromStdString(inviteValidityLine(profile_.name, profile_.company)));
    validity->setObjectName("inviteValidity");
    QFont caption = validity->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    validity->setFont(caption);
    validity->setForegroundRole(QPalette::PlaceholderText);
    linkColumn->addWidget(validity);
    block_->addWidget(linkPage);

    error_ = wrapped("");
    error_->setObjectName("inviteError");
    error_->setStyleSheet("color: #ff3b30;");
    block_->addWidget(error_);

    auto* waiting = new QProgressBar;
    waiting->setRange(0, 0);
    waiting->setTextVisible(false);
    waiting->setObjectName("inviteWaiting");
    block_->addWidget(waiting);
    column->addLayout(block_);

    auto* buttons = new QHBoxLayout;
    email_ = new QPushButton("Email…");
    email_->setObjectName("inviteEmail");
    connect(email_, &QPushButton::clicked, this, [this] {
        if (!url_) return;
        if (auto address = inviteMailAddress(*url_, profile_.name); address && openAddress_) openAddress_(*address);
    });
    buttons->addWidget(email_);
    buttons->addStretch();
    auto* done = new QPushButton("Done");
    done->setObjectName("inviteDone");
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    column->addLayout(buttons);
}

InviteSheet::~InviteSheet() { ++*generation_; }

void InviteSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    request();
}

void InviteSheet::request() {
    // Each showing starts afresh and asks for a new link; an answer to an earlier showing is dropped.
    int generation = ++*generation_;
    url_.reset();
    copied_ = false;
    copy_->setText("Copy");
    email_->hide();
    block_->setCurrentIndex(2);
    if (!create_) return;
    std::weak_ptr<int> current = generation_;
    create_(inviteProfile(profile_, portrait(profile_.avatar)),
            [this, current, generation](std::expected<std::string, std::string> answer) {
                auto alive = current.lock();
                if (!alive || *alive != generation) return;
                if (!answer) {
                    error_->setText(QString::fromStdString(answer.error()));
                    block_->setCurrentIndex(1);
                    return;
                }
                url_ = *answer;
                static_cast<LinkField*>(link_)->setLink(QString::fromStdString(*url_));
                block_->setCurrentIndex(0);
                email_->show();
            });
}

}  // namespace kn::ui
