#include "viewer/ui/connection_status_view.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "viewer/ui/toolbar_symbols.h"
#include "viewer/ui/viewer_changes.h"

namespace kn {

namespace {
class Card : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
        p.fillPath(shape, QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.72f));
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14f), 1));
        p.drawPath(shape);
    }
};

QLabel* text(QWidget* parent, double opacity, int pointDelta, bool bold = false) {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)));
    label->setPalette(pal);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() + pointDelta);
    f.setBold(bold);
    label->setFont(f);
    return label;
}

QLineEdit* passwordField(QWidget* parent, int width) {
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText("Password");
    field->setFixedWidth(width);
    return field;
}
}  // namespace

ConnectionStatusView::ConnectionStatusView(std::weak_ptr<ViewerController> viewer, QWidget* host)
    : QWidget(host), model_(std::move(viewer)) {
    setObjectName("connectionStatus");
    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    card_ = new Card(this);
    card_->setMaximumWidth(460);
    outer->addWidget(card_, 0, Qt::AlignCenter);
    auto* stack = new QVBoxLayout(card_);
    stack->setSpacing(14);
    stack->setContentsMargins(36, 28, 36, 28);
    stack->setAlignment(Qt::AlignHCenter);

    spinner_ = new QProgressBar(card_);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedWidth(120);
    symbol_ = new QLabel(card_);
    symbol_->setPixmap(QPixmap::fromImage(paletteSymbolImage("bolt.horizontal.circle.fill", QColor(255, 59, 48), 44)));
    title_ = text(card_, 1.0, 4, true);
    detail_ = text(card_, 0.8, 0);
    elapsed_ = text(card_, 0.55, 0);
    QFont mono = elapsed_->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily("monospace");
    elapsed_->setFont(mono);
    for (QWidget* w : {static_cast<QWidget*>(spinner_), static_cast<QWidget*>(symbol_)})
        stack->addWidget(w, 0, Qt::AlignCenter);
    stack->addWidget(title_);
    stack->addWidget(detail_);
    stack->addWidget(elapsed_);

    offer_ = new QWidget(card_);
    auto* offerStack = new QVBoxLayout(offer_);
    offerStack->setSpacing(6);
    offerStack->setContentsMargins(0, 4, 0, 0);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    waitingPassword_ = passwordField(offer_, 200);
    waitingConnect_ = new QPushButton("Connect", offer_);
    row->addWidget(waitingPassword_);
    row->addWidget(waitingConnect_);
    offerStack->addLayout(row);
    auto* hint = text(offer_, 0.55, -2);
    hint->setText("Or connect with this computer's password – no one there needs to accept.");
    offerStack->addWidget(hint);
    stack->addWidget(offer_, 0, Qt::AlignCenter);
    cancel_ = new QPushButton("Cancel", card_);
    stack->addWidget(cancel_, 0, Qt::AlignCenter);

    endedPassword_ = passwordField(card_, 260);
    stack->addWidget(endedPassword_, 0, Qt::AlignCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->setContentsMargins(0, 4, 0, 0);
    close_ = new QPushButton("Close", card_);
    askToAccept_ = new QPushButton("Ask to Accept", card_);
    connect_ = new QPushButton("Connect", card_);
    reconnect_ = new QPushButton("Reconnect", card_);
    for (auto* b : {close_, askToAccept_, connect_, reconnect_}) buttons->addWidget(b);
    stack->addLayout(buttons);

    // Both fields edit the card's one password.
    for (auto* field : {waitingPassword_, endedPassword_}) {
        QObject::connect(field, &QLineEdit::textEdited, this, [this](const QString& t) {
            model_.setPassword(t.toStdString());
            refresh();
        });
        QObject::connect(field, &QLineEdit::returnPressed, this, [this] {
            model_.submitPassword();
            refresh();
        });
    }
    auto submit = [this] {
        model_.submitPassword();
        refresh();
    };
    QObject::connect(waitingConnect_, &QPushButton::clicked, this, submit);
    QObject::connect(connect_, &QPushButton::clicked, this, submit);
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
        if (model_.close) model_.close();
    });
    QObject::connect(close_, &QPushButton::clicked, this, [this] {
        if (model_.close) model_.close();
    });
    QObject::connect(reconnect_, &QPushButton::clicked, this, [this] {
        if (model_.reconnect) model_.reconnect();
    });
    QObject::connect(askToAccept_, &QPushButton::clicked, this, [this] {
        if (model_.onAskToAccept) model_.onAskToAccept();
    });

    followViewerChanges(model_.viewer(), this, [this](const std::string&) { refresh(); });
    if (host) {
        host->installEventFilter(this);
        setGeometry(host->rect());
    }
    refresh();
}

QPushButton* ConnectionStatusView::button(const QString& label) const {
    for (auto* b : {waitingConnect_, cancel_, close_, askToAccept_, connect_, reconnect_})
        if (b->text() == label && (b != waitingConnect_ || offer_->isVisibleTo(this))) return b;
    return nullptr;
}

void ConnectionStatusView::refresh() {
    const auto l = model_.look();
    setVisible(l.visible);
    backdrop_ = l.backdropOpacity;
    spinner_->setVisible(l.symbol == ConnectionStatus::Symbol::spinner ||
                         l.symbol == ConnectionStatus::Symbol::orangeSpinner);
    QPalette pal = spinner_->palette();
    pal.setColor(QPalette::Highlight, l.symbol == ConnectionStatus::Symbol::orangeSpinner ? QColor(255, 149, 0)
                                                                                           : palette().color(QPalette::Highlight));
    spinner_->setPalette(pal);
    symbol_->setVisible(l.symbol == ConnectionStatus::Symbol::endedBolt);
    title_->setText(QString::fromStdString(l.title));
    detail_->setVisible(l.detail.has_value());
    detail_->setText(QString::fromStdString(l.detail.value_or("")));
    elapsed_->setVisible(l.elapsed.has_value());
    elapsed_->setText(QString::fromStdString(l.elapsed.value_or("")));
    offer_->setVisible(l.passwordOffer);
    cancel_->setVisible(l.cancelButton);
    endedPassword_->setVisible(l.passwordField);
    close_->setVisible(l.closeButton);
    askToAccept_->setVisible(l.askToAcceptButton);
    connect_->setVisible(l.connectButton);
    connect_->setEnabled(l.connectEnabled);
    connect_->setDefault(l.connectButton);
    reconnect_->setVisible(l.reconnectButton);
    reconnect_->setDefault(l.reconnectButton);
    waitingConnect_->setEnabled(!model_.password().empty());
    const QString typed = QString::fromStdString(model_.password());
    for (auto* field : {waitingPassword_, endedPassword_})
        if (field->text() != typed) field->setText(typed);
    if (l.passwordField && !endedPassword_->hasFocus() && isVisible()) endedPassword_->setFocus();
    // The clock runs only while it shows.
    if (l.elapsed && !clock_.isRunning()) {
        clock_ = dispatch::RepeatingTimer(dispatch::mainQueue(), std::chrono::seconds(1),
                                          [self = QPointer<ConnectionStatusView>(this)] {
                                              if (self) self->refresh();
                                          });
    } else if (!l.elapsed && clock_.isRunning()) {
        clock_.cancel();
    }
    if (l.visible) raise();
    QWidget::update();
}

bool ConnectionStatusView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ConnectionStatusView::paintEvent(QPaintEvent*) {
    if (backdrop_ <= 0) return;
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, static_cast<float>(backdrop_)));
}

void ConnectionStatusView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        model_.escapePressed();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        model_.returnPressed();
        refresh();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace kn
