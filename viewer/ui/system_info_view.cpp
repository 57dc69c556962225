#include "viewer/ui/system_info_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "viewer/ui/toolbar_symbols.h"
#include "viewer/ui/viewer_changes.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

QLabel* plain(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QColor warningColour(const std::string& name) {
    if (name == "red") return {255, 59, 48};
    if (name == "orange") return {255, 149, 0};
    return {10, 132, 255};
}

}  // namespace

SystemInfoView::SystemInfoView(std::weak_ptr<ViewerController> viewer, QWidget* parent)
    : QWidget(parent, Qt::Tool), viewer_(viewer) {
    setObjectName("systemInfo");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Computer Info");
    setMinimumSize(600, 360);
    resize(640, 580);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(0);
    stack->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QWidget(this);
    tabRow_ = new QHBoxLayout(tabs_);
    tabRow_->setContentsMargins(12, 12, 12, 12);
    tabRow_->setSpacing(0);
    stack->addWidget(tabs_);
    area_ = new QStackedWidget(this);
    auto* collecting = new QWidget(area_);
    auto* collectingRow = new QVBoxLayout(collecting);
    collectingRow->addStretch();
    auto* collectingText = plain("Collecting details…", collecting);
    collectingText->setAlignment(Qt::AlignCenter);
    collectingRow->addWidget(collectingText);
    collectingRow->addStretch();
    scroll_ = new QScrollArea(area_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    area_->addWidget(collecting);
    area_->addWidget(scroll_);
    stack->addWidget(area_, 1);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    stack->addWidget(line);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 10, 12, 10);
    footer->setSpacing(8);
    loadingMore_ = plain("Loading more details…", this);
    loadingMore_->setForegroundRole(QPalette::PlaceholderText);
    refresh_ = new QToolButton(this);
    refresh_->setText("↻");
    refresh_->setToolTip("Refresh");
    copy_ = new QPushButton("Copy All", this);
    copy_->setToolTip("Copies everything as text, e.g. for a ticket");
    footer->addWidget(loadingMore_);
    footer->addStretch();
    footer->addWidget(refresh_);
    footer->addWidget(copy_);
    stack->addLayout(footer);
    connect(refresh_, &QToolButton::clicked, this, [this] {
        if (auto v = viewer_.lock()) v->requestSystemInfo();
    });
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (panel_.canCopy()) QApplication::clipboard()->setText(QString::fromStdString(panel_.copyText()));
    });
    followViewerChanges(viewer, this, [this](const std::string& property) {
        if (property == "systemInfo" || property == "systemInfoPartial" || property == "systemWarnings" ||
            property == "remoteInfo")
            refresh();
    });
    refresh();
}

void SystemInfoView::chooseTab(const std::string& tab) {
    panel_.tab = tab;
    refresh();
}

void SystemInfoView::refresh() {
    auto v = viewer_.lock();
    panel_.sections = v ? v->features.systemInfo : std::nullopt;
    panel_.warnings = v ? v->remote.systemWarnings : std::vector<SystemWarning>{};
    panel_.partial = v && v->remote.systemInfoPartial;
    // The tab picker: one exclusive button per tab.
    // A button may be the one whose click runs this: it goes once the click is over.
    while (auto* item = tabRow_->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    tabs_->setVisible(panel_.sections.has_value());
    const std::string current = panel_.currentTab();
    tabRow_->addStretch();
    for (const auto& tab : panel_.tabs()) {
        auto* b = new QToolButton(tabs_);
        b->setText(QString::fromStdString(tab));
        b->setCheckable(true);
        b->setChecked(tab == current);
        connect(b, &QToolButton::clicked, this, [this, tab] { chooseTab(tab); });
        tabRow_->addWidget(b);
    }
    tabRow_->addStretch();
    area_->setCurrentIndex(panel_.sections ? 1 : 0);
    loadingMore_->setVisible(panel_.partial);
    copy_->setEnabled(panel_.canCopy());
    if (panel_.sections) fillContent();
}

void SystemInfoView::fillContent() {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setSpacing(14);
    stack->setContentsMargins(14, 14, 14, 14);
    if (panel_.showsWarnings()) {
        if (panel_.warnings.empty()) {
            auto* fine = new QWidget(content);
            auto* row = new QHBoxLayout(fine);
            row->setContentsMargins(0, 0, 0, 0);
            auto* symbol = new QLabel(fine);
            symbol->setPixmap(QPixmap::fromImage(paletteSymbolImage("checkmark.circle.fill", QColor(52, 199, 89), 16)));
            auto* text = plain("No problems found", fine);
            QPalette pal = text->palette();
            pal.setColor(QPalette::WindowText, QColor(52, 199, 89));
            text->setPalette(pal);
            row->addWidget(symbol);
            row->addWidget(text);
            row->addStretch();
            stack->addWidget(fine);
        } else {
            auto* box = new QFrame(content);
            box->setObjectName("systemWarnings");
            box->setStyleSheet("#systemWarnings { background: rgba(255, 149, 0, 20); border-radius: 8px; }");
            auto* rows = new QVBoxLayout(box);
            rows->setContentsMargins(10, 10, 10, 10);
            rows->setSpacing(6);
            for (const auto& w : panel_.warnings) {
                const auto look = SystemInfoPanel::warningSymbol(w.level);
                auto* row = new QHBoxLayout;
                auto* symbol = new QLabel(box);
                symbol->setPixmap(QPixmap::fromImage(paletteSymbolImage(look.symbol, warningColour(look.color), 16)));
                symbol->setAlignment(Qt::AlignTop);
                auto* text = plain(QString::fromStdString(w.text), box);
                text->setWordWrap(true);
                row->addWidget(symbol);
                row->addWidget(text, 1);
                rows->addLayout(row);
            }
            stack->addWidget(box);
        }
    }
    for (const auto* section : panel_.shownSections()) {
        auto* title = plain(QString::fromStdString(section->title), content);
        QFont bold = title->font();
        bold.setWeight(QFont::DemiBold);
        title->setFont(bold);
        title->setForegroundRole(QPalette::PlaceholderText);
        stack->addWidget(title);
        for (const auto& [label, value] : section->rows) {
            auto* row = new QHBoxLayout;
            row->setSpacing(12);
            auto* name = plain(QString::fromStdString(label), content);
            name->setForegroundRole(QPalette::PlaceholderText);
            name->setFixedWidth(150);
            name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            auto* shown = plain(QString::fromStdString(value), content);
            shown->setWordWrap(true);
            shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
            row->addWidget(name);
            row->addWidget(shown, 1);
            stack->addLayout(row);
        }
    }
    stack->addStretch();
    scroll_->setWidget(content);  // the earlier content goes with the old widget
}

}  // namespace kn
