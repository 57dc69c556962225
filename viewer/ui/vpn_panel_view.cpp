#include "viewer/ui/vpn_panel_view.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "viewer/toolbar/vpn_panel.h"
#include "viewer/ui/viewer_changes.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

QLabel* label(const std::string& text, QWidget* parent, bool secondary, int pointDelta = 0) {
    auto* l = new QLabel(QString::fromStdString(text), parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (secondary) l->setForegroundRole(QPalette::PlaceholderText);
    if (pointDelta) {
        QFont f = l->font();
        f.setPointSizeF(f.pointSizeF() + pointDelta);
        l->setFont(f);
    }
    return l;
}

QWidget* dot(const QColor& colour, QWidget* parent) {
    auto* d = new QWidget(parent);
    d->setFixedSize(9, 9);
    d->setStyleSheet(QString("background:%1;border-radius:4px;").arg(colour.name(QColor::HexArgb)));
    return d;
}

void clear(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        if (auto* inner = item->layout()) clear(inner);
        delete item;
    }
}

}  // namespace

SessionVPNPanel::SessionVPNPanel(std::weak_ptr<ViewerController> viewer, std::function<void()> close, bool hidesWindow,
                                 QWidget* parent)
    : QWidget(parent), viewer_(std::move(viewer)), close_(std::move(close)), hidesWindow_(hidesWindow) {
    setObjectName("vpnPanel");
    setFixedWidth(440);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(10);
    stack->setContentsMargins(20, 20, 20, 20);
    auto* title = new QLabel("Private Network (VPN, beta)", this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    stack->addWidget(title);
    status_ = new QWidget(this);
    new QHBoxLayout(status_);
    status_->layout()->setContentsMargins(0, 0, 0, 0);
    status_->layout()->setSpacing(8);
    content_ = new QWidget(this);
    contentStack_ = new QVBoxLayout(content_);
    contentStack_->setContentsMargins(0, 0, 0, 0);
    contentStack_->setSpacing(10);
    buttons_ = new QWidget(this);
    new QHBoxLayout(buttons_);
    buttons_->layout()->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(status_);
    stack->addWidget(content_);
    stack->addWidget(buttons_);
    followViewerChanges(viewer_, this, [this](const std::string& property) {
        if (property == "vpnState" || property == "vpnAsking" || property == "remoteInfo") refresh();
    });
    refresh();
}

void SessionVPNPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (auto v = viewer_.lock()) vpnpanel::shown(*v);
}

void SessionVPNPanel::refresh() {
    auto v = viewer_.lock();
    if (!v) return;
    const auto panel = VPNPanel::of(*v, hidesWindow_);
    auto* statusRow = static_cast<QHBoxLayout*>(status_->layout());
    clear(statusRow);
    switch (panel.status) {
    case VPNPanel::Status::on: {
        statusRow->addWidget(dot(QColor(52, 199, 89), status_));
        auto* on = label(panel.statusText, status_, false);
        QFont semibold = on->font();
        semibold.setWeight(QFont::DemiBold);
        on->setFont(semibold);
        statusRow->addWidget(on);
        break;
    }
    case VPNPanel::Status::starting: {
        auto* spinner = new QProgressBar(status_);
        spinner->setRange(0, 0);
        spinner->setFixedWidth(40);
        spinner->setTextVisible(false);
        statusRow->addWidget(spinner);
        statusRow->addWidget(label(panel.statusText, status_, false));
        break;
    }
    case VPNPanel::Status::off: {
        QColor grey = palette().color(QPalette::PlaceholderText);
        grey.setAlphaF(0.5);
        statusRow->addWidget(dot(grey, status_));
        statusRow->addWidget(label(panel.statusText, status_, true));
        break;
    }
    }
    statusRow->addStretch();

    clear(contentStack_);
    std::weak_ptr<ViewerController> weak = viewer_;
    for (const auto& row : panel.rows) {
        switch (row.kind) {
        case VPNPanel::Row::Kind::link: {
            auto* link = new QPushButton(QString::fromStdString(row.text), content_);
            link->setFlat(true);
            link->setCursor(Qt::PointingHandCursor);
            link->setStyleSheet("QPushButton{color:palette(link);text-align:left;border:none;padding:0;}");
            connect(link, &QPushButton::clicked, this, [weak, copy = row.copy] {
                if (auto viewer = weak.lock()) vpnpanel::copy(*viewer, copy);
            });
            contentStack_->addWidget(link);
            break;
        }
        case VPNPanel::Row::Kind::caption: contentStack_->addWidget(label(row.text, content_, true, -2)); break;
        case VPNPanel::Row::Kind::error: {
            auto* error = label(row.text, content_, false);
            error->setStyleSheet("color:#d70015;");
            contentStack_->addWidget(error);
            break;
        }
        case VPNPanel::Row::Kind::text: contentStack_->addWidget(label(row.text, content_, true)); break;
        }
    }
    if (panel.note) contentStack_->addWidget(label(*panel.note, content_, true, -2));
    content_->setVisible(!panel.rows.empty() || panel.note);

    auto* buttonRow = static_cast<QHBoxLayout*>(buttons_->layout());
    clear(buttonRow);
    buttonRow->addStretch();
    for (auto b : panel.buttons) {
        auto* button = new QPushButton(QString::fromStdString(VPNPanel::buttonTitle(b)), buttons_);
        button->setDefault(panel.defaultButton == b);
        button->setAutoDefault(panel.defaultButton == b);
        const bool closes = b == VPNPanel::Button::close || (b == VPNPanel::Button::endVPN && hidesWindow_);
        connect(button, &QPushButton::clicked, this, [weak, b, closes, close = close_] {
            if (auto viewer = weak.lock()) {
                if (b == VPNPanel::Button::endVPN) vpnpanel::end(*viewer);
                if (b == VPNPanel::Button::startVPN) viewer->startPrivateNetwork(true);
            }
            if (closes && close) close();
        });
        buttonRow->addWidget(button);
    }
}

QPushButton* SessionVPNPanel::button(const QString& title) const {
    // Walks the layout: the buttons of an earlier state may still wait for their deletion.
    for (int i = 0; i < buttons_->layout()->count(); ++i)
        if (auto* b = qobject_cast<QPushButton*>(buttons_->layout()->itemAt(i)->widget()); b && b->text() == title)
            return b;
    return nullptr;
}

QStringList SessionVPNPanel::texts() const {
    QStringList out;
    for (auto* area : {status_, content_})
        for (int i = 0; i < area->layout()->count(); ++i) {
            auto* w = area->layout()->itemAt(i)->widget();
            if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
            else if (auto* b = qobject_cast<QPushButton*>(w)) out << b->text();
        }
    return out;
}

SessionTunnelsPanel::SessionTunnelsPanel(std::weak_ptr<ViewerController> viewer, std::function<void()> close,
                                         const SheetMaker& sheet, QWidget* parent)
    : QWidget(parent) {
    setObjectName("tunnelsPanel");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    if (sheet)
        if (auto* content = sheet(std::move(viewer), std::move(close), this)) stack->addWidget(content);
}

}  // namespace kn
