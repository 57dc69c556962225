#include "viewer/ui/toolbar_menu_view.h"

#include <QActionGroup>

namespace kn {

QString menuText(const std::string& title) { return QString::fromStdString(title).replace('&', "&&"); }

void fillMenu(QMenu& menu, const Menu& items) {
    menu.clear();
    // Action groups and submenus made for an earlier filling are children of the menu, which clear()
    // leaves: without this every rebuild of an open menu would add to them for the session's length.
    for (auto* group : menu.findChildren<QActionGroup*>(Qt::FindDirectChildrenOnly)) group->deleteLater();
    for (auto* sub : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) sub->deleteLater();
    menu.setToolTipsVisible(true);
    QActionGroup* group = nullptr;
    std::string groupName;
    for (const auto& item : items) {
        using K = MenuItem::Kind;
        if (item.kind != K::choice) group = nullptr;
        switch (item.kind) {
        case K::separator: menu.addSeparator(); break;
        case K::section: menu.addSection(menuText(item.title)); break;
        case K::note: menu.addAction(menuText(item.title))->setEnabled(false); break;
        case K::submenu: {
            auto* sub = menu.addMenu(menuText(item.title));
            fillMenu(*sub, item.children);
            sub->menuAction()->setEnabled(item.enabled);
            break;
        }
        case K::button:
        case K::toggle:
        case K::choice: {
            auto* action = menu.addAction(menuText(item.title));
            action->setEnabled(item.enabled);
            if (!item.help.empty()) action->setToolTip(QString::fromStdString(item.help));
            if (item.kind != K::button) {
                action->setCheckable(true);
                action->setChecked(item.checked);
            }
            if (item.kind == K::choice) {
                if (!group || groupName != item.group) {
                    group = new QActionGroup(&menu);
                    group->setExclusive(true);
                    groupName = item.group;
                }
                group->addAction(action);
            }
            // The model decides what a click means (a checked resolution toggle stays checked), so the
            // action's own check state is put back to the model's after each click.
            QObject::connect(action, &QAction::triggered, action, [action, item] {
                if (item.kind == MenuItem::Kind::toggle) action->setChecked(item.checked);
                item.trigger();
            });
            break;
        }
        }
    }
}

}  // namespace kn
