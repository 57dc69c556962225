#include "app/ui/form_helpers.h"

#include <algorithm>

#include <QGroupBox>
#include <QVBoxLayout>

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <array>

#include "app/ui/settings_model.h"
#include "platform/dispatch/dispatch.h"

namespace kn::ui {

SettingsForm* addPaneForm(QWidget* pane) {
    auto* form = new SettingsForm;
    form->setFixedSize(settingsPaneWidth, settingsPaneHeight);
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(form, 0, Qt::AlignCenter);
    return form;
}

SettingsForm::SettingsForm(QWidget* parent) : QScrollArea(parent) {
    auto* page = new QWidget;
    rows_ = new QVBoxLayout(page);
    rows_->setSpacing(14);
    rows_->setContentsMargins(20, 20, 20, 20);
    rows_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    setWidget(page);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
}

void SettingsForm::addRow(QWidget* row) { rows_->addWidget(row); }

void SettingsForm::insertRow(int index, QWidget* row) { rows_->insertWidget(std::min(index, rows_->count()), row); }

QGroupBox* makeSettingsSection(const std::string& title) {
    auto* box = new QGroupBox(QString::fromStdString(title));
    new QVBoxLayout(box);
    return box;
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

LabeledRow::LabeledRow(const std::string& title, const std::string& value, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QString::fromStdString(title)), 0, Qt::AlignVCenter);
    layout->addStretch(1);
    value_ = new QLabel(QString::fromStdString(value));
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value_->setForegroundRole(QPalette::PlaceholderText);  // the secondary text colour
    layout->addWidget(value_, 0, Qt::AlignVCenter);
}

void LabeledRow::setValue(const std::string& value) { value_->setText(QString::fromStdString(value)); }

LabeledView::LabeledView(const std::string& title, QWidget* content, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(QString::fromStdString(title)), 0, Qt::AlignVCenter);
    layout->addWidget(content, 0, Qt::AlignVCenter);
    layout->addStretch(1);
}

MultilineField::MultilineField(const std::string& title, std::pair<int, int> lines, const std::string& prompt,
                               QWidget* parent)
    : QPlainTextEdit(parent), title_(title) {
    setPlaceholderText(QString::fromStdString(prompt));
    setAccessibleName(QString::fromStdString(title));
    constexpr int kLineHeight = 18;
    setMinimumHeight(kLineHeight * lines.first);
    setMaximumHeight(kLineHeight * lines.second);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (onChange) onChange(text());
    });
}

void MultilineField::setText(const std::string& text) {
    if (text == this->text()) return;
    setPlainText(QString::fromStdString(text));
}

std::string MultilineField::text() const { return toPlainText().toStdString(); }

DoubleClickWatcher::DoubleClickWatcher(QWidget* row, std::function<void()> action)
    : QObject(row), row_(row), action_(std::move(action)) {
    // Shown and hidden events of the row tell when it enters or leaves a window.
    row->installEventFilter(this);
    updateMonitor();
}

DoubleClickWatcher::~DoubleClickWatcher() {
    if (watching_ && qApp) qApp->removeEventFilter(this);
}

void DoubleClickWatcher::updateMonitor() {
    bool shouldWatch = row_ && row_->isVisible();
    if (shouldWatch == watching_) return;
    if (shouldWatch) qApp->installEventFilter(this);
    else qApp->removeEventFilter(this);
    watching_ = shouldWatch;
}

bool DoubleClickWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == row_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        updateMonitor();
        return false;
    }
    if (event->type() != QEvent::MouseButtonDblClick || !row_) return false;
    auto* target = qobject_cast<QWidget*>(watched);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (!target || mouse->button() != Qt::LeftButton || target->window() != row_->window()) return false;
    QPoint inRow = row_->mapFromGlobal(mouse->globalPosition().toPoint());
    if (row_->rect().contains(inRow) && action_) {
        // After the click has been handled, and never swallowing it.
        dispatch::mainQueue().async([watcher = QPointer<DoubleClickWatcher>(this)] {
            if (watcher && watcher->action_) watcher->action_();
        });
    }
    return false;
}

namespace {
struct Fallback {
    std::string_view symbol, fallback;
};
constexpr std::array<Fallback, 5> kSymbolFallbacks = {{{"person.badge.shield.checkmark", "person.2"},
                                                       {"eraser", "pencil.slash"},
                                                       {"eraser.fill", "pencil.slash"},
                                                       {"lock.trianglebadge.exclamationmark", "exclamationmark.triangle"},
                                                       {"wifi.router", "network"}}};
}  // namespace

std::string symbolName(std::string_view name, const std::function<bool(std::string_view)>& themeHas) {
    for (auto& row : kSymbolFallbacks)
        if (row.symbol == name) return std::string(themeHas(name) ? name : row.fallback);
    return std::string(name);
}

std::string symbolName(std::string_view name) {
    return symbolName(name, [](std::string_view n) { return QIcon::hasThemeIcon(QString::fromUtf8(n.data(), n.size())); });
}

}  // namespace kn::ui
