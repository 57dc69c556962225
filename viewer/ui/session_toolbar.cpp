#include "viewer/ui/session_toolbar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include "platform/dispatch/dispatch.h"
#include "viewer/toolbar/device_health.h"
#include "viewer/toolbar/health_check.h"
#include "viewer/toolbar/security_badge.h"
#include "viewer/ui/toolbar_menu_view.h"
#include "viewer/ui/toolbar_symbols.h"
#include "viewer/ui/viewer_changes.h"
#include "viewer/viewer_controller.h"

namespace kn {

QWidget* healthRowsView(const DeviceHealth& health, double now, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName("healthRows");
    auto* rows = new QVBoxLayout(box);
    rows->setSpacing(8);
    rows->setContentsMargins(0, 0, 0, 0);
    for (const auto& r : health.rows(now)) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* symbol = new QLabel(box);
        const bool fine = r.level == DeviceHealth::Level::fine;
        const QColor colour = fine ? QColor(52, 199, 89)
                              : r.level == DeviceHealth::Level::warning ? QColor(255, 149, 0) : QColor(255, 59, 48);
        symbol->setPixmap(QPixmap::fromImage(
            paletteSymbolImage(fine ? "checkmark.circle.fill" : "exclamationmark.triangle.fill", colour, 16)));
        symbol->setFixedWidth(18);
        symbol->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* title = new QLabel(QString::fromStdString(r.title), box);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        auto* value = new QLabel(QString::fromStdString(r.value), box);
        value->setForegroundRole(QPalette::PlaceholderText);
        for (auto* l : {title, value}) l->setTextFormat(Qt::PlainText);
        texts->addWidget(title);
        texts->addWidget(value);
        line->addWidget(symbol);
        line->addLayout(texts, 1);
        rows->addLayout(line);
    }
    return box;
}

SessionToolbar::SessionToolbar(std::shared_ptr<ViewerController> viewer, std::shared_ptr<ToolbarHooks> hooks,
                               QWidget* parent)
    : QToolBar(parent), viewer_(viewer), model_(viewer, std::move(hooks)) {
    setObjectName("sessionToolbar");
    setMovable(false);
    setFloatable(false);
    for (auto part : {ToolbarPart::session, ToolbarPart::display, ToolbarPart::keys, ToolbarPart::tools}) addPart(part);
    addPart(ToolbarPart::sound);
    addPart(ToolbarPart::connection);
    // The drawing item stands beside Tools while drawing is on: its controls and a stop button.
    drawing_ = new QToolButton(this);
    drawing_->setObjectName("session.drawing");
    drawing_->setPopupMode(QToolButton::InstantPopup);
    drawing_->setToolTip("Drawing: the mouse marks the customer's screen. Hold Shift for a square or a true circle.");
    drawingMenu_ = new QMenu(drawing_);
    drawing_->setMenu(drawingMenu_);
    connect(drawingMenu_, &QMenu::aboutToShow, this, [this] { fillMenu(*drawingMenu_, model_.drawingControls()); });
    stopDrawing_ = new QToolButton(this);
    stopDrawing_->setObjectName("session.stopDrawing");
    stopDrawing_->setText("Stop Drawing");
    stopDrawing_->setToolTip("Stop drawing: the mouse controls the remote computer again");
    connect(stopDrawing_, &QToolButton::clicked, this, [this] { model_.stopDrawing(); });
    drawingAction_ = addWidget(drawing_);
    stopAction_ = addWidget(stopDrawing_);
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addWidget(spacer);
    for (auto part : {ToolbarPart::notes, ToolbarPart::chat, ToolbarPart::ai, ToolbarPart::files, ToolbarPart::newTab}) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromStdString("session." + rawValue(part)));
        if (part == ToolbarPart::files) {
            b->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(b);
            b->setMenu(menu);
            connect(menu, &QMenu::aboutToShow, this, [this, menu] {
                if (auto item = model_.trailingItem(ToolbarPart::files); item && item->menu) fillMenu(*menu, *item->menu);
            });
        } else {
            connect(b, &QToolButton::clicked, this, [this, part] {
                if (auto item = model_.trailingItem(part); item && item->action) item->action();
            });
        }
        trailing_[part] = b;
        addWidget(b);
    }
    health_ = new QToolButton(this);
    health_->setObjectName("session.health");
    health_->setText("Health Check");
    connect(health_, &QToolButton::clicked, this, [this] {
        if (healthPopover_) {
            healthPopover_->close();
            return;
        }
        if (auto v = viewer_.lock(); v && v->services.features) v->services.features->count("healthOpened");
        openHealthPopover();
    });
    healthAction_ = addWidget(health_);
    security_ = new QToolButton(this);
    security_->setObjectName("session.security");
    security_->setText("Security");
    connect(security_, &QToolButton::clicked, this, [this] {
        if (securityPopover_) securityPopover_->close();
        else openSecurityPopover();
    });
    addWidget(security_);
    // The statistics arrive every second and no item shows them: redrawing every symbol for them would
    // cost the main thread more than the statistics card itself.
    followViewerChanges(viewer, this, [this](const std::string& property) {
        if (property != "stats") refresh();
    });
    // The settings the menus show: a change made elsewhere (Settings, another window) shows at once.
    if (viewer && viewer->session.defaults)
        for (const char* key : {"voiceQuality", "fullScreenBars", "smartUpscaling", "microphoneMode", "sessionToolbarStyle",
                                "fitRemoteResolutionAutomatically", "customerVoiceGain"})
            settingsWatch_.push_back(viewer->session.defaults->observe(key, [self = QPointer<SessionToolbar>(this)] {
                if (self) self->refresh();
            }));
    refresh();
}

SessionToolbar::~SessionToolbar() = default;

QToolButton* SessionToolbar::button(ToolbarPart part) const {
    if (auto t = trailing_.find(part); t != trailing_.end()) return t->second;
    auto it = parts_.find(part);
    return it == parts_.end() ? nullptr : it->second.button;
}

QMenu* SessionToolbar::menu(ToolbarPart part) const {
    auto it = parts_.find(part);
    return it == parts_.end() ? nullptr : it->second.menu;
}

void SessionToolbar::addPart(ToolbarPart part) {
    Part p;
    p.button = new QToolButton(this);
    p.button->setObjectName(QString::fromStdString("session." + rawValue(part)));
    p.button->setPopupMode(QToolButton::InstantPopup);
    p.menu = new QMenu(p.button);
    p.button->setMenu(p.menu);
    connect(p.menu, &QMenu::aboutToShow, this, [this, part] { rebuild(part); });
    addWidget(p.button);
    parts_[part] = p;
}

MenuLabel SessionToolbar::label(ToolbarPart part) const {
    switch (part) {
    case ToolbarPart::session: return model_.actionsLabel();
    case ToolbarPart::display: return model_.displayLabel();
    case ToolbarPart::keys: return model_.keysLabel();
    case ToolbarPart::tools: return model_.toolsLabel();
    case ToolbarPart::sound: return model_.soundLabel();
    case ToolbarPart::connection: return model_.connectionLabel();
    default: return {partLabel(part), {}};
    }
}

void SessionToolbar::rebuild(ToolbarPart part) {
    auto& p = parts_.at(part);
    switch (part) {
    case ToolbarPart::session: fillMenu(*p.menu, model_.actionsMenu()); break;
    case ToolbarPart::display: fillMenu(*p.menu, model_.displayMenu()); break;
    case ToolbarPart::keys: fillMenu(*p.menu, model_.keysMenu()); break;
    case ToolbarPart::tools: fillMenu(*p.menu, model_.toolsMenu()); break;
    case ToolbarPart::sound: fillMenu(*p.menu, model_.soundMenu()); break;
    case ToolbarPart::connection: fillMenu(*p.menu, model_.connectionMenu()); break;
    default: break;
    }
}

void SessionToolbar::refresh() {
    auto v = viewer_.lock();
    const bool annotating = v && v->shown.annotating;
    drawingAction_->setVisible(annotating);
    stopAction_->setVisible(annotating);
    if (annotating) {
        const auto l = model_.drawingLabel();
        drawing_->setText(menuText(l.title));
        drawing_->setIcon(toolbarSymbol(l.symbol, QColor(QString::fromStdString(v->shown.annotationColor))));
    }
    if (v) {
        const auto badge = SecurityBadge::make(v->security.verification, v->security.securityCode);
        security_->setIcon(toolbarSymbol(badge.symbol, badge.tint == SecurityBadge::Tint::orange
                                                           ? QColor(255, 149, 0)
                                                           : palette().color(QPalette::PlaceholderText)));
        security_->setToolTip(QString::fromStdString(badge.tooltip));
    }
    const auto health = v ? remoteHealth(*v) : std::nullopt;
    const double now = std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count();
    const bool attention = health && !health->warningRows(now).empty();
    healthAction_->setVisible(attention);
    if (attention)
        health_->setIcon(toolbarSymbol("exclamationmark.triangle.fill",
                                       health->hasCritical(now) ? QColor(255, 59, 48) : QColor(255, 149, 0)));
    else if (healthPopover_)
        healthPopover_->close();
    const auto style = model_.style();
    const auto buttonStyle = style == ToolbarStyle::text   ? Qt::ToolButtonTextOnly
                             : style == ToolbarStyle::both ? Qt::ToolButtonTextUnderIcon
                                                           : Qt::ToolButtonIconOnly;
    setToolButtonStyle(buttonStyle);
    security_->setToolButtonStyle(buttonStyle);
    health_->setToolButtonStyle(buttonStyle);
    for (auto& [part, b] : trailing_) {
        auto item = model_.trailingItem(part);
        if (!item) continue;
        b->setText(menuText(item->title));
        b->setToolTip(QString::fromStdString(item->help));
        b->setEnabled(item->enabled);
        b->setToolButtonStyle(buttonStyle);
        QIcon icon;
        for (int size : {16, 24, 32})
            icon.addPixmap(QPixmap::fromImage(badgedSymbolImage(item->symbol, palette().color(QPalette::ButtonText), size,
                                                                item->unread, item->notesDot)));
        b->setIcon(icon);
    }
    for (auto& [part, p] : parts_) {
        const auto l = label(part);
        p.button->setText(menuText(l.title));
        // Recording and an open microphone show in red, a running private network in green.
        const QColor tint = l.tint == "red" || l.symbol == "record.circle"            ? QColor(255, 59, 48)
                            : l.tint == "green" || (part == ToolbarPart::tools && l.symbol == "network") ? QColor(52, 199, 89)
                            : l.tint == "orange"                                       ? QColor(255, 149, 0)
                                                                                       : palette().color(QPalette::ButtonText);
        p.button->setIcon(toolbarSymbol(l.symbol, tint));
        p.button->setToolButtonStyle(buttonStyle);
        p.button->setToolTip(QString::fromStdString(model_.help(part)));
        if (p.menu->isVisible() && !refreshQueued_) {
            refreshQueued_ = true;
            dispatch::onMainRunLoop([self = QPointer<SessionToolbar>(this)] {
                if (!self) return;
                self->refreshQueued_ = false;
                auto& parts_ = self->parts_;
                for (auto& [which, open] : parts_)
                    if (open.menu->isVisible()) self->rebuild(which);
            });
        }
    }
}

QWidget* SessionToolbar::openHealthPopover() {
    auto v = viewer_.lock();
    if (!v) return nullptr;
    auto health = remoteHealth(*v);
    if (!health) return nullptr;
    auto* popover = new QFrame(this, Qt::Popup);
    popover->setObjectName("healthPopover");
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFixedWidth(260 + 28);
    auto* stack = new QVBoxLayout(popover);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->addWidget(healthRowsView(*health, std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count(),
                                    popover));
    popover->adjustSize();
    popover->move(health_->mapToGlobal(QPoint(0, health_->height())));
    popover->show();
    healthPopover_ = popover;
    return popover;
}

QWidget* SessionToolbar::openSecurityPopover() {
    auto v = viewer_.lock();
    if (!v) return nullptr;
    const auto badge = SecurityBadge::make(v->security.verification, v->security.securityCode);
    auto* popover = new QFrame(this, Qt::Popup);
    popover->setObjectName("securityPopover");
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover->setFixedWidth(290 + 28);
    auto* stack = new QVBoxLayout(popover);
    stack->setSpacing(8);
    stack->setContentsMargins(14, 14, 14, 14);
    auto* title = new QLabel(QString::fromStdString(badge.popoverTitle), popover);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    stack->addWidget(title);
    auto caption = [&](const char* text) {
        auto* l = new QLabel(text, popover);
        l->setWordWrap(true);
        stack->addWidget(l);
    };
    caption(kEncryptionSentence);
    if (badge.code) {
        auto* line = new QFrame(popover);
        line->setFrameShape(QFrame::HLine);
        stack->addWidget(line);
        caption("Security code");
        auto* code = new QLabel(QString::fromStdString(*badge.code), popover);
        code->setObjectName("securityCode");
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont mono("monospace");
        mono.setPointSize(20);
        mono.setBold(true);
        code->setFont(mono);
        stack->addWidget(code);
        caption(kCodeSentence);
    }
    popover->adjustSize();
    popover->move(security_->mapToGlobal(QPoint(0, security_->height())));
    popover->show();
    securityPopover_ = popover;
    return popover;
}

}  // namespace kn
