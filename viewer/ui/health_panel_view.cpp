#include "viewer/ui/health_panel_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "connect/signaling_client.h"
#include "platform/dispatch/dispatch.h"
#include "viewer/toolbar/health_check.h"
#include "viewer/ui/session_toolbar.h"
#include "viewer/ui/viewer_changes.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

double nowSeconds() { return std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count(); }

QLabel* text(const QString& t, QWidget* parent, int pointDelta = 0, const char* colour = nullptr, bool bold = false) {
    auto* l = new QLabel(t, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    QFont f = l->font();
    if (pointDelta) f.setPointSizeF(f.pointSizeF() + pointDelta);
    f.setBold(bold);
    l->setFont(f);
    if (colour) l->setStyleSheet(QString("color:%1;").arg(colour));
    else if (!bold) l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

QWidget* progressRow(const QString& t, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* spinner = new QProgressBar(row);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(40);
    line->addWidget(spinner);
    auto* label = new QLabel(t, row);
    label->setTextFormat(Qt::PlainText);
    line->addWidget(label, 1);
    return row;
}

// The frame both panels share: 380 wide, 20 of padding, 12 between items; the body, the caption and
// the "Refresh" and "Close" buttons.
QVBoxLayout* frame(QWidget* panel, QWidget*& body, QPushButton*& refresh, const std::function<void()>& close) {
    panel->setFixedWidth(380);
    auto* stack = new QVBoxLayout(panel);
    stack->setSpacing(12);
    stack->setContentsMargins(20, 20, 20, 20);
    body = new QWidget(panel);
    auto* bodyStack = new QVBoxLayout(body);
    bodyStack->setContentsMargins(0, 0, 0, 0);
    bodyStack->setSpacing(12);
    stack->addWidget(body);
    stack->addWidget(text("Plain values from the computer.", panel, -2));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    refresh = new QPushButton("Refresh", panel);
    refresh->setAutoDefault(false);
    auto* closeButton = new QPushButton("Close", panel);
    closeButton->setDefault(true);
    QObject::connect(closeButton, &QPushButton::clicked, panel, [close] {
        if (close) close();
    });
    buttons->addWidget(refresh);
    buttons->addWidget(closeButton);
    stack->addLayout(buttons);
    return bodyStack;
}

void clear(QVBoxLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
}

QPushButton* findButton(const QWidget* panel, const QString& title) {
    for (auto* b : panel->findChildren<QPushButton*>())
        if (b->text() == title) return b;
    return nullptr;
}

QStringList bodyTexts(const QVBoxLayout* stack) {
    QStringList out;
    for (int i = 0; i < stack->count(); ++i) {
        auto* w = stack->itemAt(i)->widget();
        if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
        else if (w)
            for (auto* l : w->findChildren<QLabel*>())
                if (!l->text().isEmpty()) out << l->text();
    }
    return out;
}

}  // namespace

SessionHealthPanel::SessionHealthPanel(std::weak_ptr<ViewerController> viewer, std::function<void()> close, QWidget* parent)
    : QWidget(parent), viewer_(std::move(viewer)) {
    setObjectName("sessionHealth");
    QPushButton* refreshButton = nullptr;
    bodyStack_ = frame(this, body_, refreshButton, close);
    connect(refreshButton, &QPushButton::clicked, this, [this] { ask(); });
    followViewerChanges(viewer_, this, [this](const std::string& property) {
        if (property == "health" || property == "remoteInfo") refresh();
    });
    refresh();
}

void SessionHealthPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ask();
}

void SessionHealthPanel::ask() {
    if (auto v = viewer_.lock()) v->sendToRemote(Json{{"t", "health"}});
}

void SessionHealthPanel::refresh() {
    auto v = viewer_.lock();
    if (!v) return;
    clear(bodyStack_);
    const std::string name = v->session.remoteInfo ? v->session.remoteInfo->computer : groupedID(v->remoteID());
    bodyStack_->addWidget(text(QString::fromStdString(name), body_, 2, nullptr, true));
    if (!v->remote.health) {
        bodyStack_->addWidget(progressRow("Asking the computer…", body_));
        return;
    }
    bodyStack_->addWidget(healthRowsView(remoteHealth(*v).value_or(DeviceHealth{}), nowSeconds(), body_));
}

QPushButton* SessionHealthPanel::button(const QString& title) const { return findButton(this, title); }
QStringList SessionHealthPanel::texts() const { return bodyTexts(bodyStack_); }

ReportedHealthPanel::ReportedHealthPanel(ReportedHealth check, std::function<void()> close, QWidget* parent)
    : QWidget(parent) {
    setObjectName("reportedHealth");
    bodyStack_ = frame(this, body_, refresh_, close);
    connect(refresh_, &QPushButton::clicked, this, [this] {
        if (check_.refresh) check_.refresh();
    });
    update(std::move(check));
}

void ReportedHealthPanel::update(ReportedHealth check) {
    check_ = std::move(check);
    clear(bodyStack_);
    bodyStack_->addWidget(text(QString::fromStdString(check_.title), body_, 2, nullptr, true));
    if (check_.health) bodyStack_->addWidget(healthRowsView(*check_.health, nowSeconds(), body_));
    if (check_.progress) bodyStack_->addWidget(progressRow(QString::fromStdString(*check_.progress), body_));
    else if (check_.ageText) bodyStack_->addWidget(text(QString::fromStdString(*check_.ageText), body_));
    if (check_.problem)
        bodyStack_->addWidget(text(QString::fromStdString("Not refreshed: " + *check_.problem), body_, 0, "#ff9500"));
    refresh_->setEnabled(!check_.progress);
}

QPushButton* ReportedHealthPanel::button(const QString& title) const { return findButton(this, title); }
QStringList ReportedHealthPanel::texts() const { return bodyTexts(bodyStack_); }

}  // namespace kn
