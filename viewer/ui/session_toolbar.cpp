#include "viewer/ui/session_toolbar.h"

#include <QMenu>

#include "platform/dispatch/dispatch.h"
#include "viewer/ui/toolbar_menu_view.h"
#include "viewer/ui/toolbar_symbols.h"
#include "viewer/ui/viewer_changes.h"
#include "viewer/viewer_controller.h"

namespace kn {

SessionToolbar::SessionToolbar(std::shared_ptr<ViewerController> viewer, std::shared_ptr<ToolbarHooks> hooks,
                               QWidget* parent)
    : QToolBar(parent), viewer_(viewer), model_(viewer, std::move(hooks)) {
    setObjectName("sessionToolbar");
    setMovable(false);
    setFloatable(false);
    for (auto part : {ToolbarPart::session, ToolbarPart::display, ToolbarPart::keys}) addPart(part);
    followViewerChanges(viewer, this, [this](const std::string&) { refresh(); });
    refresh();
}

SessionToolbar::~SessionToolbar() = default;

QToolButton* SessionToolbar::button(ToolbarPart part) const {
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
    default: return {partLabel(part), {}};
    }
}

void SessionToolbar::rebuild(ToolbarPart part) {
    auto& p = parts_.at(part);
    switch (part) {
    case ToolbarPart::session: fillMenu(*p.menu, model_.actionsMenu()); break;
    case ToolbarPart::display: fillMenu(*p.menu, model_.displayMenu()); break;
    case ToolbarPart::keys: fillMenu(*p.menu, model_.keysMenu()); break;
    default: break;
    }
}

void SessionToolbar::refresh() {
    const auto style = model_.style();
    const auto buttonStyle = style == ToolbarStyle::text   ? Qt::ToolButtonTextOnly
                             : style == ToolbarStyle::both ? Qt::ToolButtonTextUnderIcon
                                                           : Qt::ToolButtonIconOnly;
    setToolButtonStyle(buttonStyle);
    for (auto& [part, p] : parts_) {
        const auto l = label(part);
        p.button->setText(menuText(l.title));
        p.button->setIcon(toolbarSymbol(l.symbol, palette().color(QPalette::ButtonText)));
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

}  // namespace kn
